# Make rules for Velm programs: include this file, then ask for NAME.img to assemble NAME.s.
#
#   include /usr/local/share/velm/velm.mk
#   all: hello.img
#
# The image is assembled by velm-list, which writes byte for byte what velm-ass writes and
# reports warnings as SOURCE:LINE: warning: TEXT [-WKIND] on standard error, as a compiler does;
# its listing goes to /dev/null. Set VELM_WERROR=1 (make VELM_WERROR=1) to make the warnings
# errors, and VELM_LIST_FLAGS to pass more options, such as -Wno-suffix.
#
# The image is written in place, so a failed run would leave a partial image that a later make
# takes as up to date: the rule deletes it.

VELM_LIST       ?= velm-list
VELM_WERROR     ?=
VELM_LIST_FLAGS ?=

# Any value but empty, 0, OFF, NO or FALSE (in any case) turns it on.
_velm_werror = $(if $(filter-out 0 off OFF Off no NO No false FALSE False,$(VELM_WERROR)),-Werror)

%.img: %.s
	$(VELM_LIST) $(_velm_werror) $(VELM_LIST_FLAGS) --image $@ -o /dev/null $< || { rm -f $@; exit 1; }
