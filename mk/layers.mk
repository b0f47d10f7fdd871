# The includes of the product's sources must draw layers: no include from a
# lower layer to a higher one, and no loop (mk/check_layers.py names the layers).
.PHONY: check-layers

check-layers:
	$(PYTHON312) mk/check_layers.py .
