"""Quick start: open a database file, write a small graph in a transaction, read it back, take
a snapshot and close."""
import os
import tempfile

import _tessaryn


def main():
    with tempfile.TemporaryDirectory(prefix="tessaryn-quickstart-") as workdir:
        path = os.path.join(workdir, "graph.db")
        with _tessaryn.Database(path) as db:
            print("opened:", repr(db))
            with db.begin_write() as tx:
                tx.execute("CREATE (:Person {name: $a})-[:KNOWS]->(:Person {name: $b})",
                           {"a": "Alice", "b": "Bob"})
            rows = db.query("MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN a.name, b.name")
            print("read back:", rows)
            print("after the transaction:", repr(db))

            snapshot = os.path.join(workdir, "snapshot.db")
            db.snapshot_to(snapshot)
            print("snapshot written:", os.path.getsize(snapshot), "bytes")
        print("closed:", repr(db))

        with _tessaryn.Database(snapshot) as copy:
            print("snapshot reopens as:", repr(copy))


if __name__ == "__main__":
    main()
