// What the program asks of the desktop: where it runs from, and opening a document with the program that
// its type is associated with.
#pragma once

#include <filesystem>
#include <functional>

namespace shell {

// The folder of the running executable.
std::filesystem::path ExecutableFolder();
// The executable's file name without its folder.
std::string ExecutableName();

// Opens the document with its associated program (the desktop's opener, started directly, with no
// command interpreter in between). Returns false when no opener could be started; the document's
// existence is the opener's concern.
bool OpenDocument(const std::filesystem::path &document);

// Replaces OpenDocument for tests; an empty function restores the desktop's opener.
using OpenDocumentHook = std::function<bool(const std::filesystem::path &)>;
void SetOpenDocumentHook(OpenDocumentHook hook);

}  // namespace shell
