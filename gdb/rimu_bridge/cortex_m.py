"""The Cortex-M exception names and the target description a dump carries, from
host/cortex_m's data files (the data the C++ hosts are built with)."""

from . import data_files

_EXCEPTIONS = data_files.load("cortex_m_exceptions.json", "host/cortex_m",
                              "the Cortex-M exception names")
_NAMES = {e["number"]: e["name"] for e in _EXCEPTIONS["names"]}
_DESCRIPTION = data_files.load("cortex_m_target.json", "host/cortex_m",
                               "the Cortex-M target description")


def exception_name(number):
    """The exception's name for an IPSR value: "HardFault", "SysTick", "IRQ 3", "exception 7"."""
    if number in _NAMES:
        return _NAMES[number]
    if number >= _EXCEPTIONS["firstInterrupt"]:
        return _EXCEPTIONS["interruptPrefix"] + str(number - _EXCEPTIONS["firstInterrupt"])
    return _EXCEPTIONS["otherPrefix"] + str(number)


def target_description(floating_point=True):
    """The description's text, without the floating-point feature for a core that has no
    floating-point unit."""
    lines = list(_DESCRIPTION["before"])
    for feature in _DESCRIPTION["features"]:
        if feature["floatingPoint"] and not floating_point:
            continue
        lines.append('  <feature name="%s">' % feature["name"])
        lines += ["    " + register for register in feature["registers"]]
        lines.append("  </feature>")
    return "\n".join(lines + _DESCRIPTION["after"] + [""])
