"""The quillmere-core script and ``python -m quillmere_tools``.

The stop signals get their default action before the rest of the tool loads, so that
a stop while it loads ends the process quietly by that signal (see stop_signals).
"""

from quillmere_tools import stop_signals

stop_signals.stop_at_once()


def main():
    from quillmere_tools import cli

    # The process ends with the run: the signals stay as the run leaves them.
    return cli.run()


if __name__ == "__main__":
    raise SystemExit(main())
