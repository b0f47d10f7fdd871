"""``python -m quillmere_tools`` runs the same tool as the ``quillmere-core`` script."""

from quillmere_tools.cli import main

raise SystemExit(main())
