"""Deterministic, real-looking documents and revisions of them.

The demo's sample files and the benchmark's text datasets come from here, so both are
the same on every machine: only ``random.Random(seed)`` drives the choices.
"""

import random

SERVICES = ["ledger", "gateway", "scheduler", "indexer", "mailer", "billing", "archive", "search"]
REGIONS = ["eu-west", "eu-north", "us-east", "us-west", "ap-south"]
PEOPLE = ["A. Okafor", "B. Lindqvist", "C. Moreau", "D. Haddad", "E. Tanaka", "F. Novak"]
NOUNS = [
    "request", "queue", "worker", "replica", "snapshot", "index", "cache", "token", "session",
    "batch", "record", "shard", "schema", "backup", "certificate", "endpoint", "dashboard",
    "alert", "deployment", "rollback", "migration", "quota", "tenant", "invoice", "report",
    "checksum", "timeout", "retry", "lease", "volume", "bucket", "pipeline", "manifest",
]
VERBS = [
    "restarts", "validates", "rejects", "forwards", "compacts", "rotates", "retries", "drains",
    "throttles", "archives", "replays", "schedules", "publishes", "verifies", "expires",
    "rebuilds", "reports", "measures", "locks", "releases", "merges", "splits", "copies",
]
ADJECTIVES = [
    "stale", "pending", "primary", "secondary", "degraded", "healthy", "expired", "partial",
    "nightly", "manual", "automatic", "regional", "encrypted", "compressed", "idle", "busy",
]
ADVERBS = ["quickly", "safely", "eventually", "only", "always", "never", "usually", "first"]
LINKS = ["because", "unless", "after", "before", "while", "so that", "when", "until"]
OPENERS = [
    "In practice,", "During an incident,", "By default,", "On call,", "Since release 4,",
    "For large tenants,", "Under load,", "At night,", "",
]


def _sentence(rng):
    clause = (
        f"the {rng.choice(ADJECTIVES)} {rng.choice(NOUNS)} {rng.choice(VERBS)} "
        f"the {rng.choice(NOUNS)} {rng.choice(ADVERBS)}"
    )
    if rng.random() < 0.5:
        clause += (
            f" {rng.choice(LINKS)} the {rng.choice(NOUNS)} of the "
            f"{rng.choice(SERVICES)} service {rng.choice(VERBS)} it"
        )
    if rng.random() < 0.3:
        clause += f" within {rng.choice([5, 10, 15, 30, 60, 90, 120])} seconds"
    opener = rng.choice(OPENERS)
    text = f"{opener} {clause}" if opener else clause[0].upper() + clause[1:]
    return text + "."


def _paragraph(rng):
    return " ".join(_sentence(rng) for _ in range(rng.randint(3, 7)))


def _bullets(rng):
    return "\n".join(
        f"- `{rng.choice(SERVICES)}.{rng.choice(NOUNS)}_{rng.choice(['limit', 'ttl', 'size', 'count'])}`"
        f": {rng.choice([8, 16, 32, 64, 128, 256, 1024])} ({_sentence(rng)[:-1].lower()})"
        for _ in range(rng.randint(3, 6))
    )


def _table(rng):
    rows = ["| service | region | owner | p99 latency | error budget |", "|---|---|---|---|---|"]
    for _ in range(rng.randint(4, 8)):
        rows.append(
            f"| {rng.choice(SERVICES)} | {rng.choice(REGIONS)} | {rng.choice(PEOPLE)} "
            f"| {rng.randint(12, 950)} ms | {rng.randint(1, 99) / 10:.1f} % |"
        )
    return "\n".join(rows)


def _config(rng):
    service = rng.choice(SERVICES)
    lines = [f"[{service}]"]
    for _ in range(rng.randint(3, 6)):
        lines.append(f"{rng.choice(NOUNS)}_{rng.choice(['limit', 'ttl', 'pool'])} = {rng.randint(1, 5000)}")
    lines.append(f'region = "{rng.choice(REGIONS)}"')
    return "```toml\n" + "\n".join(lines) + "\n```"


def _section(rng, number):
    title = f"{rng.choice(SERVICES).title()} {rng.choice(NOUNS)} {rng.choice(['handling', 'limits', 'recovery', 'maintenance', 'monitoring'])}"
    blocks = [f"## {number}. {title}"]
    for _ in range(rng.randint(3, 6)):
        kind = rng.random()
        if kind < 0.6:
            blocks.append(_paragraph(rng))
        elif kind < 0.75:
            blocks.append(_bullets(rng))
        elif kind < 0.88:
            blocks.append(_table(rng))
        else:
            blocks.append(_config(rng))
    return "\n\n".join(blocks)


def document(seed, size):
    """A Markdown operations handbook of about SIZE characters (ASCII only)."""
    rng = random.Random(seed)
    parts = [
        "# Operations handbook\n\n"
        f"Release 4.{seed % 10}.0, maintained by {rng.choice(PEOPLE)}. "
        "This handbook describes how the platform's services are run, watched and repaired."
    ]
    length = len(parts[0])
    number = 1
    while length < size:
        section = _section(rng, number)
        parts.append(section)
        length += len(section) + 2
        number += 1
    return "\n\n".join(parts) + "\n"


def change_words(text, seed, fraction):
    """TEXT with about FRACTION of its words replaced by other words (spacing kept)."""
    rng = random.Random(seed)
    words = text.split(" ")
    vocabulary = NOUNS + VERBS + ADJECTIVES
    for index in range(len(words)):
        if rng.random() < fraction and words[index].isalpha():
            words[index] = rng.choice(vocabulary)
    return " ".join(words)


def revise(text, seed):
    """A later release of a handbook: reworded sentences, new and removed sections, a new release number."""
    rng = random.Random(seed)
    sections = text.split("\n\n## ")
    head, body = sections[0], sections[1:]
    head = head.replace("Release 4.", "Release 5.", 1)
    for _ in range(2):
        del body[rng.randrange(len(body))]
    for _ in range(2):
        body.insert(rng.randrange(len(body) + 1), _section(rng, 0)[3:])
    revised = []
    for section in body:
        paragraphs = section.split("\n\n")
        if rng.random() < 0.2:
            where = rng.randrange(len(paragraphs))
            paragraphs[where] = change_words(paragraphs[where], rng.randrange(1 << 30), 0.05)
        if rng.random() < 0.05:
            paragraphs.insert(rng.randrange(1, len(paragraphs) + 1), _paragraph(rng))
        revised.append("\n\n".join(paragraphs))
    # Sections were added and removed: number them again, as an editor would.
    renumbered = []
    for number, section in enumerate(revised, 1):
        title = section.split("\n", 1)
        name = title[0].split(". ", 1)[-1]
        renumbered.append(f"{number}. {name}" + ("\n" + title[1] if len(title) > 1 else ""))
    return "\n\n## ".join([head] + renumbered)


def inventory(seed, count):
    """A JSON-ready product inventory: nested dicts and lists of every JSON type."""
    rng = random.Random(seed)
    materials = ["steel", "oak", "aluminium", "glass", "polymer", "cotton", "ceramic"]
    kinds = ["bracket", "hinge", "panel", "lamp", "shelf", "clamp", "valve", "sensor", "cable"]
    items = []
    for number in range(count):
        kind = rng.choice(kinds)
        material = rng.choice(materials)
        items.append(
            {
                "sku": f"QM-{number:05d}",
                "name": f"{material.title()} {kind} {rng.choice(['S', 'M', 'L', 'XL'])}",
                "price": round(rng.uniform(0.5, 900.0), 2),
                "currency": "EUR",
                "stock": {
                    region: rng.randint(0, 400) for region in rng.sample(REGIONS, rng.randint(1, 3))
                },
                "dimensions_mm": [rng.randint(5, 2000) for _ in range(3)],
                "weight_kg": round(rng.uniform(0.01, 60.0), 3),
                "tags": rng.sample([material, kind, "indoor", "outdoor", "spare", "kit"], 2),
                "discontinued": rng.random() < 0.1,
                "replacement": f"QM-{rng.randrange(count):05d}" if rng.random() < 0.1 else None,
                "ratings": [rng.randint(1, 5) for _ in range(rng.randint(0, 5))],
            }
        )
    return {
        "format": "inventory",
        "version": 3,
        "generated": "2026-03-01T08:00:00Z",
        "warehouse_regions": REGIONS,
        "items": items,
    }
