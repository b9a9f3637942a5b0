// A source assembled in memory for velm-run: the image, which line made each word, the labels,
// and the errors as data. This is all velm-run knows of the assembler's passes.
#ifndef VELM_RUN_LOAD_H
#define VELM_RUN_LOAD_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct source_error {
    long        line;           // 0: the error belongs to no line
    std::string text;
};

struct source_label {
    std::string name;
    int32_t     value;
    bool        constant = false;   // EQU gave it a value other than the address it stands at
};

struct assembled_source {
    bool                      ok = false;
    std::string               image;
    std::vector<long>         line_of_word;     // the source line of each word of the image; 0: none
    std::vector<bool>         data_word;        // of each word of the image: a DB or DC made it
    std::vector<source_label> labels;
    std::vector<source_error> errors;
    std::string               diagnostics;      // the listing's: errors and warnings, in line order
    long                      warnings = 0;     // warnings among them (made errors or not)
    std::string               records;          // when not ok: the diagnostics as JSON records
    bool                      too_large = false;   // the image would be larger than max_image
};

struct list_options;

// Both passes over text, once, through the listing; an image above max_image bytes is not kept
// (too_large). name is the source's name in the diagnostics. options (null: the listing's
// defaults) choose the warnings, which of them are errors (then the source is not ok) and the colour.
assembled_source assemble_source(std::string_view text, size_t max_image, std::string_view name = "source",
                                 const list_options* options = nullptr);

#endif
