"""The package does not import ``cli``, so its command is never offered."""
