#pragma once

class QWidget;

namespace zatra {

// What the shell's pages ask of lib/app. lib/app implements it and hands it
// over at start-up; until then shellSeam() answers none. Main thread.
class ShellSeam {
public:
    virtual ~ShellSeam() = default;

    // The administrators' diagnostics panel for the about page, owned by
    // parent; none shows nothing.
    virtual QWidget *diagnosticsPanel(QWidget *parent) = 0;
};

// The seam the app handed over, else the do-nothing default.
ShellSeam &shellSeam();
// Hands over the app's seam, not owned; null puts the default back.
void setShellSeam(ShellSeam *seam);

class NoShellSeam : public ShellSeam {
public:
    QWidget *diagnosticsPanel(QWidget *) override { return nullptr; }
};

} // namespace zatra
