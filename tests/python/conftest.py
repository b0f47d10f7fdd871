import pytest


@pytest.fixture(scope="session")
def qc():
    import quillmere_core

    return quillmere_core
