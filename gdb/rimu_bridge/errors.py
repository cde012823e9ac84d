"""The failures the bridge's layers hand each other; none of them needs GDB."""


class TargetError(Exception):
    """A request GDB refused: the plugin gets a failure status, the user no traceback."""
