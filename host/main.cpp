#include "app_delegate.h"
#include "engine/application_main.h"
#include "main_window.h"

int main(int argc, char **argv)
{
    // The loop's exit code: 0 from the app's quit, 1 when the app library cannot start.
    return engine::applicationMain(
        argc, argv, [] { return new AppDelegate; }, [] { return new MainWindow(QRect(0, 0, 420, 720)); });
}
