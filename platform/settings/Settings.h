// The reader of the `key = value` files that configure the board and the recorder, one item a line:
//
//   # a comment line
//   [port 1]                      ; a section heading, where the file has sections
//   recorder_id = sala-2          # a comment after a blank ends the value
//   file = captures/line#2.wav    # a mark inside a word is part of the value
//   title = "Sala 2  # fundos"    # a value in double quotes keeps its blanks and marks
//
// Blanks around keys and values are ignored, blank lines too, and a UTF-8 byte-order mark at the start of
// the text is passed over. A comment begins at one of the file's comment marks at the start of a line or
// after a blank, outside a quoted value. A quoted value runs to the next double quote (it cannot hold
// one); only blanks and a comment may follow it. What the keys mean, which may repeat and which sections
// exist is the caller's: this reader only takes the lines apart, and names the line and the key of
// anything it cannot read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

struct Syntax {
  std::string_view commentMarks = "#";  // each character begins a comment
  bool sections = false;                // "[name]" lines head sections
  bool emptyValues = false;             // "key =" gives the empty value instead of a fault
};

// One line that holds something: a section heading or a key with its value.
struct Line {
  int number = 0;  // from 1
  bool isSection = false;
  std::string section;  // a heading's name, without its brackets and blanks
  std::string key;
  std::string value;  // without its quotes
};

struct Fault {
  int line = 0;
  std::string key;   // the key of the line at fault, when it has one
  std::string what;  // what is wrong, naming the key ("'seed' has no value")

  std::string Describe() const { return "line " + std::to_string(line) + ": " + what; }
};

// The lines of a settings text that hold something, in their order; nullopt with *fault at the first
// line that cannot be read.
std::optional<std::vector<Line>> Read(std::string_view text, const Syntax &syntax, Fault *fault);

// One line without its comment, by the rule above (no quotes), for files of other line formats.
std::string_view WithoutComment(std::string_view line, std::string_view commentMarks);

}  // namespace settings
