import _tessaryn


def test_module_imports():
    assert _tessaryn.__name__ == "_tessaryn"
