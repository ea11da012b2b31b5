"""The exceptions of vantoenum (the native module raises them)."""

__all__ = ["Error", "DamagedFileError", "UnrecognisedProjectError"]


class Error(Exception):
    """A failure of the engine or of the storage library.

    str(error) is the library's text; .code is the engine's error code (1001 to 1024) or the storage library's
    code (an HRESULT-style 32-bit value, or the system's error code).
    """

    def __init__(self, message: str = "", code: int = 0) -> None:
        super().__init__(message)
        self.code = code


class DamagedFileError(Error):
    """The file is damaged, or is no file of the kind asked for (a foreign file)."""


class UnrecognisedProjectError(Error, ValueError):
    """The file is sound, but no project reader recognises a release in it (a container or file of another kind).

    A damaged container raises DamagedFileError instead.
    """


for _kind in (Error, DamagedFileError, UnrecognisedProjectError):
    _kind.__module__ = "vantoenum"
del _kind
