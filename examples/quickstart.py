"""Quick start: open a database file, write a small graph and read it back."""
import _tessaryn

print("tessaryn module loaded:", _tessaryn.__name__)
