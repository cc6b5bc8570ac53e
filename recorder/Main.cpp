// The program entry: the framework, the main window from its stored description, the message loop.
#include "platform/vcl/Forms.h"
#include "recorder/MainWindow.h"

using namespace vcl;

int main() {
  Application->Initialize();
  Application->CreateForm(Form1);
  Application->Run();
  return 0;
}
