#pragma once
// The toolkit's connection to the display server: an X server or a Wayland
// compositor.

// Whether that connection has failed for good (the server died, or the
// session that held it went away): the test the toolkit itself makes before
// it gives up and ends the process. False where the platform holds no such
// connection, and while there is no application object. Any thread.
bool DisplayConnectionFailed();
