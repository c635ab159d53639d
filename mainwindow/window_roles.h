#pragma once

// The four secondary windows are plain widgets, which a screen reader would
// take for a pane of the main window: this makes it read each as a dialog,
// named by its title. Installing it more than once does no harm.
void read_secondary_windows_as_dialogs();
