"""The tool's commands, one module each. A command module has NAME, HELP, DESCRIPTION,
ARGUMENTS (a list of arguments.argument(...)) and run(args), which raises InputError or
UsageError for the tool to tell. A new command is a new module here, named in ALL."""

from quillmere_tools.commands import bench, diff, dump, info, load, patch

# In the order of the tool's help.
ALL = [diff, patch, dump, load, info, bench]
