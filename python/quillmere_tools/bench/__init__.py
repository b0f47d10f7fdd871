"""``quillmere-core bench``: quillmere_core against its peers (see bench.bench)."""
