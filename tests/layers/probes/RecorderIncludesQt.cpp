// Wrong way: the recorder never calls the window system itself.
#include <QWidget>
