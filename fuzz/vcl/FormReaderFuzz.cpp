// The form reader on any bytes: the parser, and the components that a parsed description makes on a
// window. Errors are exceptions of the framework; nothing else may happen.
#include <QApplication>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/com/Errors.h"
#include "platform/vcl/FormReader.h"
#include "platform/vcl/Forms.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "vcl_form_reader_fuzz";
  static char *argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  vcl::Application->Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  vcl::DfmObject description;
  try {
    description = vcl::ParseDfm(text);
  } catch (const vcl::EReadError &) {
    return 0;
  }
  // Whatever class the text names, read it into a plain window, so that the components get made.
  description.className = "TForm";
  vcl::TForm form(nullptr);
  try {
    vcl::ReadComponentRes(form, description);
  } catch (const com::Exception &) {
  }
  return 0;
}
