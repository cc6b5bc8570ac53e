// The parser of stored form descriptions in the framework's text form format:
//
//   object Form1: TForm1
//     Caption = 'Exemplo'#231
//     Font.Style = [fsBold]
//     OnCreate = FormCreate
//     object btnLimpar: TButton
//       Left = 323
//     end
//   end
//
// Values: integers (also negative, "$" hexadecimal), floats, strings in single quotes ('' for a quote,
// #nnn for a Unicode code point, parts joined directly or with '+'), identifiers, sets [a, b], binary
// data { hex digits }, and lists ( value value ). The text is UTF-8. Every error raises EReadError with
// the line and column where it was found.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/com/Errors.h"
#include "platform/vcl/DfmValue.h"

namespace vcl {

class EReadError : public com::Exception {
 public:
  EReadError(const std::string &message, int line, int column);
  int Line;
  int Column;
  std::string Reason;  // the message without the position
};

struct DfmProperty {
  std::string name;  // dotted: "Font.Name"
  DfmValue value;
  int line = 0;
  int column = 0;
};

struct DfmObject {
  std::string name;  // may be empty
  std::string className;
  std::vector<DfmProperty> properties;
  std::vector<DfmObject> children;
  int line = 0;
  int column = 0;
};

// Parses a description into its tree.
DfmObject ParseDfm(std::string_view text);

// The characters of a name in a description.
bool IsIdentifierStart(char c);
bool IsIdentifierChar(char c);

}  // namespace vcl
