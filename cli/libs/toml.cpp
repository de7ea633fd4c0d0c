// toml++'s compiled part (parser, formatters, node types), built into qel instead of loaded from
// libtomlplusplus.so at every start. Every file that includes toml++ sees TOML_HEADER_ONLY=0;
// this one compiles the implementation once.

#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
