// Placeholder: the probe lands with its own change.
