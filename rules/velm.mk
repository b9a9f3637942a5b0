# Make rules for Velm programs: include this file, then ask for NAME.img to assemble NAME.s.
#
#   include /usr/share/velm/velm.mk
#   all: hello.img
#
# The assembler writes its image in place, so a failed run would leave a partial image that a
# later make takes as up to date: the rule deletes it.

VELM_ASS ?= velm-ass

%.img: %.s
	$(VELM_ASS) $< $@ || { rm -f $@; exit 1; }
