// GTK/WebKit platform: filled in by the host window work.
