"""Nothing but a manifest that excludes web_probe."""
