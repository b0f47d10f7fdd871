# The includes of the product's sources must draw layers: no include from a
# lower layer to a higher one, and no loop (mk/check_layers.py names the layers).
# The README's Layout section must have one line per folder, in that order.
.PHONY: check-layers

check-layers:
	$(PYTHON312) mk/check_layers.py .
