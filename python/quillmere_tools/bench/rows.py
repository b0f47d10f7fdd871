"""One measured figure of the benchmark, and which side of the comparison it is on."""

class Kind:
    """Ours and our own variants, the peers to beat, and the least any patch must do,
    shown beside the peers but never counted as one."""

    OURS = "ours"
    PEER = "peer"
    BASELINE = "baseline"


class Row:
    """One tool on one input of one family."""

    def __init__(self, family, dataset, tool, kind, seconds, peak, size=None, note=""):
        self.family = family
        self.dataset = dataset  # (short name for charts, label for tables)
        self.tool = tool
        self.kind = kind  # a Kind
        self.seconds = seconds
        self.peak = peak
        self.size = size
        self.note = note
