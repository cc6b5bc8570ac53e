// The page's files (HTML, CSS, JavaScript), compiled into the service from web/page/.
#pragma once

#include <cstddef>
#include <string_view>

namespace web {

struct PageFile {
  const char *name;
  const char *contentType;
  const char *data;
  std::size_t size;
};

// The file of that exact name, or null: names are looked up, never turned into paths.
const PageFile *FindPageFile(std::string_view name);

}  // namespace web
