"""The GDB side of the rimu OS-awareness plugin: GDB plays the host the plugin talks to."""
