"""The WHERE of a MATCH filters the MATCH's own rows before its OPTIONAL MATCH runs, so the
optional part costs what the kept rows need, as when the same statement is split at a WITH; an
OPTIONAL MATCH run for every row the WHERE then drops made one statement take minutes. Work is
what the statements have SQLite do (costs.py)."""


def test_the_optional_match_runs_only_for_the_rows_the_where_keeps(counted):
    db = counted.db
    nodes, fanout, kept = 600, 20, 4
    with db.begin_write() as tx:
        ids = tx.batch_create_nodes("P", [{"k": i} for i in range(nodes)])
        tx.batch_create_edges("R", [(ids[i], ids[(i * 7 + j * 13 + 1) % nodes])
                                    for i in range(nodes) for j in range(fanout)])
        tx.batch_create_edges("S", [(ids[i], ids[0]) for i in range(kept)])

    # A pattern predicate keeps 4 rows of 600 (it runs a sub-plan, so no conjunct of it is
    # tested below the join either); each kept row runs two hops, 400 paths.
    tail = " OPTIONAL MATCH (a)-[:R]->(b)-[:R]->(c) RETURN a.k AS k, count(c) AS n ORDER BY k"
    where_rows, where_work = counted.work(lambda: db.query("MATCH (a:P) WHERE (a)-[:S]->()" + tail))
    split_rows, split_work = counted.work(
        lambda: db.query("MATCH (a:P) WHERE (a)-[:S]->() WITH a" + tail))
    assert where_rows == split_rows == [{"k": k, "n": fanout * fanout} for k in range(kept)]
    # Run for all 600 rows, the hops did some 200 times the work.
    assert where_work.within(split_work, 3), (where_work, split_work)
