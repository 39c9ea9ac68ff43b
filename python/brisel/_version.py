"""The package's version, the project's."""
__version__ = "1.0.0"
