"""Crash test: a child process runs numbered write transactions on one database file and is
killed with SIGKILL at seeded random points, again and again over the same file. After each
kill the file must open, hold every acknowledged transaction whole and nothing of a transaction
in part, and pass the consistency checker (the helper tessaryn_check, built with the tests).

Every transaction is generated from (seed, number, graph so far) alone, so the parent replays
the same transactions into a model of the graph and compares the file with it: the last
committed number (read from the :Tx nodes) must be the last acknowledged one or the one after
it, and the stored graph must equal the model after exactly that many transactions. Between
them the child runs transactions that it rolls back and transactions that a storage error ends
(a file-size limit, set for one statement): nothing of either may remain.

    python tests/crash/crash_test.py [--kills N] [--seed S] [--checker PATH] [--keep DIR]
"""

import argparse
import copy
import os
import random
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import _tessaryn

ROOT = Path(__file__).resolve().parents[2]
TARGET_NODES = 250
LABEL_SETS = [("E",), ("E", "Person"), ("E", "Doc"), ("E", "Doc", "Person")]
WORDS = (
    "graph node edge crash kill commit write ahead log index search text trigram "
    "Oslo Rome Lima Kyiv über naïve café 東京 straße"
).split()
CITIES = ["Oslo", "Rome", "Lima", "Kyiv"]
EDGE_TYPES = ["KNOWS", "CITES"]  # each relationship of these has an eid; LIKES has none
HAS_BATCH = hasattr(_tessaryn.WriteTransaction, "batch_create_nodes")
NODE_KEYS = ["name", "age", "city", "bio", "title", "body", "note", "tags", "flag"]


# ---- the model and the transactions ----


class Model:
    """The graph as the transactions so far have left it: nodes by uid, edges by eid."""

    def __init__(self):
        self.nodes = {}  # uid -> (frozenset of labels, properties)
        self.edges = {}  # eid -> (source uid, type, target uid, properties)
        self.likes = set()  # (source uid, target uid) of each merged LIKES, which has no eid

    def edges_of(self, uid):
        return [e for e, (s, _, d, _) in self.edges.items() if uid in (s, d)]

    def has_relationships(self, uid):
        return bool(self.edges_of(uid)) or any(uid in pair for pair in self.likes)

    def detach(self, uid):
        for eid in self.edges_of(uid):
            del self.edges[eid]
        self.likes = {pair for pair in self.likes if uid not in pair}
        del self.nodes[uid]


def words(rng, lo, hi):
    return " ".join(rng.choice(WORDS) for _ in range(rng.randint(lo, hi)))


def node_properties(rng, keep=1.0):
    """Random properties; `keep` thins them out for updates. Some values that full-text indexes
    cover are not text, so that rows leave those indexes too."""
    makers = {
        "name": lambda: rng.choice([words(rng, 1, 2), rng.randint(0, 99), [words(rng, 1, 1)]]),
        "age": lambda: rng.randint(0, 90),
        "city": lambda: rng.choice(CITIES),
        "bio": lambda: words(rng, 2, 8),
        "title": lambda: rng.choice([words(rng, 1, 3), True]),
        "body": lambda: words(rng, 3, 10),
        "note": lambda: rng.choice([words(rng, 1, 4), rng.random()]),
        "tags": lambda: rng.choice(
            [[rng.choice(WORDS) for _ in range(rng.randint(0, 3))], [[2**62, -0.5], []]]
        ),
    }
    return {k: make() for k, make in makers.items() if rng.random() < 0.6 * keep}


def q(cypher, **params):
    return ("execute", (cypher, params))


def transaction_ops(seed, n, m):
    """The operations of transaction `n`, applied to the model `m` as they are chosen."""
    rng = random.Random(f"{seed}:{n}")
    if n == 1:
        return [
            ("create_index", ("E", "uid")),
            ("create_index", ("Tx", "n")),
            ("create_index", ("Person", "name")),
            ("create_composite_index", ("Person", ["city", "age"])),
            ("create_fulltext_index", ("Person", "bio")),
            ("create_fulltext_index_ci", ("Doc", "title")),
            ("create_fulltext_index_word", ("Person", "note")),
            ("create_fulltext_index_word_multi", ("Doc", ["body", "note"])),
        ]
    ops = []
    if n % 50 == 0:  # index changes inside the window a kill can hit
        ops += [
            ("drop_index", ("Person", "name")),
            ("create_index", ("Person", "name")),
            ("drop_fulltext_index", ("Person", "bio")),
            ("create_fulltext_index", ("Person", "bio")),
        ]
    serial = iter(range(n * 100, n * 100 + 100))
    for _ in range(rng.randint(1, 6)):
        ops.append(pick_op(rng, m, serial))
    return ops


def pick_op(rng, m, serial):
    uids = sorted(m.nodes)
    eids = sorted(m.edges)
    growing = len(uids) < TARGET_NODES
    weights = {
        "create": 4 if growing else 1,
        "merge": 1,
        "set": 3 if uids else 0,
        "remove": 2 if uids else 0,
        "label": 2 if uids else 0,
        "link": 4 if uids else 0,
        "set_edge": 2 if eids else 0,
        "unlink": 2 if eids else 0,
        "detach": (1 if growing else 3) if uids else 0,
        "delete": 1 if uids else 0,
        "replace": 1 if uids else 0,
        "replace_edge": 1 if eids else 0,
        "pair": 1,
        "unwind": 1 if growing else 0,
        "bulk_set": 1,
        "bulk_detach": 1 if uids else 0,
        "date": 1 if uids else 0,
        "merge_edge": 1 if uids else 0,
        "fail": 1 if uids else 0,
        "batch": 1 if HAS_BATCH else 0,
    }
    kind = rng.choices(list(weights), weights=list(weights.values()))[0]

    if kind == "create":
        uid = next(serial)
        labels = rng.choice(LABEL_SETS)
        props = node_properties(rng)
        m.nodes[uid] = (frozenset(labels), {"uid": uid, **props})
        cypher = f"CREATE (n:{':'.join(labels)} {{uid: $uid}}) SET n += $props"
        return q(cypher, uid=uid, props=props)
    if kind == "merge":  # an existing node (no change) or a new one
        uid = rng.choice(uids) if uids and rng.random() < 0.5 else next(serial)
        m.nodes.setdefault(uid, (frozenset({"E"}), {"uid": uid}))
        return q("MERGE (n:E {uid: $uid})", uid=uid)
    if kind == "pair":  # two new nodes and a relationship in one pattern
        a, b, eid = next(serial), next(serial), next(serial)
        m.nodes[a] = (frozenset({"E", "Person"}), {"uid": a})
        m.nodes[b] = (frozenset({"E", "Doc"}), {"uid": b, "title": "pair"})
        m.edges[eid] = (a, "KNOWS", b, {"eid": eid})
        return q(
            "CREATE (:E:Person {uid: $a})-[:KNOWS {eid: $eid}]->(:E:Doc {uid: $b, title: 'pair'})",
            a=a,
            b=b,
            eid=eid,
        )
    if kind == "unwind":  # the statement batch creation runs
        rows = []
        for _ in range(rng.randint(1, 5)):
            uid = next(serial)
            rows.append({"uid": uid, **node_properties(rng)})
            m.nodes[uid] = (frozenset({"E", "Doc"}), dict(rows[-1]))
        return q("UNWIND $rows AS row CREATE (n:E:Doc) SET n = row", rows=rows)
    if kind == "bulk_set":
        floor, flag = rng.randint(0, 90), rng.choice([words(rng, 1, 2), rng.randint(0, 9)])
        for labels, props in m.nodes.values():
            if "Doc" in labels and isinstance(props.get("age"), int) and props["age"] > floor:
                props["flag"] = flag
        return q("MATCH (n:Doc) WHERE n.age > $floor SET n.flag = $flag", floor=floor, flag=flag)
    if kind == "bulk_detach":
        age = rng.randint(0, 90)
        gone = [u for u, (ls, ps) in m.nodes.items() if "Person" in ls and ps.get("age") == age]
        for uid in gone:
            m.detach(uid)
        return q("MATCH (n:Person) WHERE n.age = $age DETACH DELETE n", age=age)
    if kind == "batch":  # the batch methods: nodes of one label, then relationships by node id
        rows = []
        for _ in range(rng.randint(1, 4)):
            uid = next(serial)
            rows.append({"uid": uid, **node_properties(rng)})
            m.nodes[uid] = (frozenset({"E"}), dict(rows[-1]))
        uids = sorted(m.nodes)
        links = []
        for _ in range(rng.randint(0, 3)):
            src, dst, eid = rng.choice(uids), rng.choice(uids), next(serial)
            links.append((src, dst, {"eid": eid}))
            m.edges[eid] = (src, "CITES", dst, {"eid": eid})
        return ("batch", (rows, links))
    if kind == "merge_edge":  # at most one LIKES per ordered pair, keyed by it in the model
        a, b = rng.choice(uids), rng.choice(uids)
        m.likes.add((a, b))
        return q("MATCH (a:E {uid: $a}), (b:E {uid: $b}) MERGE (a)-[:LIKES]->(b)", a=a, b=b)
    if kind == "fail":  # a statement that writes, then fails: nothing of it may remain
        victim = next((u for u in uids if m.has_relationships(u)), None)
        doomed = next(serial)
        if victim is None:
            return ("fail", ("UNWIND [1, 0] AS x CREATE (:E:Person {uid: $u, name: 'doomed'}) "
                             "WITH x RETURN range(1, 2, x)", {"u": doomed}))
        if rng.random() < 0.3:
            return ("fail", ("MATCH (a:E {uid: $v}) CREATE (a)-[:KNOWS {eid: $u}]->(:E:Doc {uid: $u}) "
                             "SET a.bad = {a: 1}", {"u": doomed, "v": victim}))
        if rng.random() < 0.5:
            return ("fail", ("CREATE (:E:Person {uid: $u, name: 'doomed'}) WITH 1 AS one "
                             "MATCH (m:E {uid: $v}) DELETE m", {"u": doomed, "v": victim}))
        return ("fail", ("MATCH (a:E {uid: $v}) SET a.name = 'doomed', a:Doc "
                         "WITH a MATCH (b:E {uid: $v}) DELETE b", {"v": victim}))
    if kind == "link":
        if eids and rng.random() < 0.2:  # a parallel relationship
            src, etype, dst, _ = m.edges[rng.choice(eids)]
        else:
            src, etype = rng.choice(uids), rng.choice(EDGE_TYPES)
            dst = src if rng.random() < 0.05 else rng.choice(uids)
        eid = next(serial)
        props = {"eid": eid, "w": rng.randint(0, 9)}
        if rng.random() < 0.4:
            props["tag"] = words(rng, 1, 2)
        m.edges[eid] = (src, etype, dst, props)
        return q(
            f"MATCH (a:E {{uid: $a}}), (b:E {{uid: $b}}) "
            f"CREATE (a)-[r:{etype}]->(b) SET r += $props",
            a=src,
            b=dst,
            props=props,
        )
    if kind in ("set_edge", "unlink", "replace_edge"):
        eid = rng.choice(eids)
        src, etype, dst, props = m.edges[eid]
        match = f"MATCH (a:E {{uid: $a}})-[r:{etype}]->() WHERE r.eid = $eid "
        if kind == "unlink":
            del m.edges[eid]
            return q(match + "DELETE r", a=src, eid=eid)
        if kind == "replace_edge":
            new = {"eid": eid, "w": rng.randint(0, 9)}
            m.edges[eid] = (src, etype, dst, new)
            return q(match + "SET r = $props", a=src, eid=eid, props=new)
        if "tag" in props and rng.random() < 0.3:
            props.pop("tag")
            return q(match + "REMOVE r.tag", a=src, eid=eid)
        change = {"w": rng.randint(0, 9), "tag": words(rng, 1, 2)}
        props.update(change)
        return q(match + "SET r += $props", a=src, eid=eid, props=change)

    uid = rng.choice(uids)
    labels, props = m.nodes[uid]
    if kind == "set":
        change = node_properties(rng, keep=0.5) or {"age": rng.randint(0, 90)}
        if rng.random() < 0.3:  # a null in the map removes the property
            change[rng.choice(NODE_KEYS)] = None
        for key, value in change.items():
            if value is None:
                props.pop(key, None)
            else:
                props[key] = value
        return q("MATCH (n:E {uid: $uid}) SET n += $props", uid=uid, props=change)
    if kind == "remove":
        key = rng.choice(NODE_KEYS)
        props.pop(key, None)
        if rng.random() < 0.3:
            return q(f"MATCH (n:E {{uid: $uid}}) SET n.{key} = null", uid=uid)
        return q(f"MATCH (n:E {{uid: $uid}}) REMOVE n.{key}", uid=uid)
    if kind == "date":  # a temporal value in the composite index; read back as its text
        day = f"20{rng.randint(10, 29)}-0{rng.randint(1, 9)}-1{rng.randint(0, 9)}"
        props["age"] = day
        return q("MATCH (n:E {uid: $uid}) SET n.age = date($day)", uid=uid, day=day)
    if kind == "replace":
        new = {"uid": uid, **node_properties(rng)}
        m.nodes[uid] = (labels, new)
        return q("MATCH (n:E {uid: $uid}) SET n = $props", uid=uid, props=new)
    if kind == "label":
        label = rng.choice(["Person", "Doc"])
        if label in labels:
            m.nodes[uid] = (labels - {label}, props)
            return q(f"MATCH (n:E {{uid: $uid}}) REMOVE n:{label}", uid=uid)
        m.nodes[uid] = (labels | {label}, props)
        return q(f"MATCH (n:E {{uid: $uid}}) SET n:{label}", uid=uid)
    if kind == "delete" and not m.has_relationships(uid):
        del m.nodes[uid]
        return q("MATCH (n:E {uid: $uid}) DELETE n", uid=uid)
    # detach, and a plain delete of a node that still has relationships
    m.detach(uid)
    return q("MATCH (n:E {uid: $uid}) DETACH DELETE n", uid=uid)


# ---- reading the file ----


def last_committed(db):
    """The number of the last committed transaction; fails unless 1..that number are each
    present exactly once."""
    row = db.query(
        "MATCH (t:Tx) "
        "RETURN count(t) AS c, count(DISTINCT t.n) AS d, min(t.n) AS lo, max(t.n) AS hi"
    )[0]
    hi = row["hi"] or 0
    if not (row["c"] == row["d"] == hi and (hi == 0 or row["lo"] == 1)):
        raise CrashTestFailure(f"transaction numbers are not 1..{hi} each once: {row}")
    return hi


def read_graph(db):
    m = Model()
    uid_of = {}
    for row in db.query("MATCH (n:E) RETURN n"):
        node = row["n"]
        props = {k: v for k, v in node.items() if not k.startswith("__")}
        uid = props.get("uid")
        if uid in m.nodes:
            raise CrashTestFailure(f"two nodes hold uid {uid}")
        uid_of[node["__id"]] = uid
        m.nodes[uid] = (frozenset(node["__labels"]), props)
    for row in db.query("MATCH ()-[r]->() RETURN r"):
        rel = row["r"]
        props = {k: v for k, v in rel.items() if not k.startswith("__")}
        if rel["__label"] == "LIKES" and not props:
            pair = (uid_of.get(rel["__src"]), uid_of.get(rel["__dst"]))
            if pair in m.likes:
                raise CrashTestFailure(f"two LIKES relationships join {pair}")
            m.likes.add(pair)
            continue
        eid = props.get("eid")
        if eid in m.edges:
            raise CrashTestFailure(f"two relationships hold eid {eid}")
        m.edges[eid] = (uid_of.get(rel["__src"]), rel["__label"], uid_of.get(rel["__dst"]), props)
    return m


def canonical(x):
    """A text that tells values apart by type too (True is not 1, 1.0 is not 1)."""
    if isinstance(x, dict):
        return "{" + ", ".join(f"{k!r}: {canonical(v)}" for k, v in sorted(x.items())) + "}"
    if isinstance(x, (list, tuple)):
        return "[" + ", ".join(canonical(v) for v in x) + "]"
    if isinstance(x, frozenset):
        return canonical(sorted(x))
    return f"{type(x).__name__}:{x!r}"


def differences(kind, expected, found):
    lines = []
    for key in sorted(set(expected) | set(found), key=repr):
        if canonical(expected.get(key)) != canonical(found.get(key)):
            lines.append(f"  {kind} {key}: expected {expected.get(key)!r}, "
                         f"found {found.get(key)!r}")
    return lines


# ---- the child ----


def run_ops(tx, ops):
    for name, args in ops:
        if name == "batch":
            rows, links = args
            tx.batch_create_nodes("E", rows)
            if links:
                found = tx.query(
                    "MATCH (n:E) WHERE n.uid IN $uids RETURN n.uid AS uid, id(n) AS id",
                    {"uids": sorted({u for s, d, _ in links for u in (s, d)})},
                )
                node_id = {row["uid"]: row["id"] for row in found}
                edges = [(node_id[s], node_id[d], props) for s, d, props in links]
                tx.batch_create_edges("CITES", edges)
            continue
        if name != "fail":
            getattr(tx, name)(*args)
            continue
        try:
            tx.execute(*args)
        except _tessaryn.ParseError:
            continue
        raise AssertionError(f"no failure from {args}")


# Nodes enough to pass a file-size limit two megabytes above the files mid-statement; they
# carry the label E, so that any of them left behind shows in the graph read back.
OVERFLOW = "UNWIND range(1, 60000) AS i CREATE (:E {uid: -i, pad: $pad})"
OVERFLOW_HEADROOM = 2 * 1024 * 1024


def end_by_exit(tx):
    try:
        tx.__exit__(None, None, None)  # the body caught the error: the commit names it
    except _tessaryn.StorageError:
        return
    raise AssertionError("a transaction rolled back by a storage error committed")


DOOMED_ENDINGS = {
    "rollback": lambda tx: tx.rollback(),
    "exit": end_by_exit,
    "exit raising": lambda tx: tx.__exit__(_tessaryn.StorageError, None, None),
    "drop": lambda tx: None,  # the caller drops its reference
}


def doomed(db, path, seed, n, m):
    """A transaction whose statement meets a file-size limit: SQLite rolls the transaction back,
    and the statements after it must fail rather than run on their own. Its operations come
    from a copy of the model, so nothing of it may remain in the file."""
    rng = random.Random(f"{seed}:{n}:ending")
    scratch = copy.deepcopy(m)
    tx = db.begin_write()
    run_ops(tx, transaction_ops(seed + 2, n, scratch))
    sizes = [os.path.getsize(f) for f in (path, f"{path}-wal") if os.path.exists(f)]
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    resource.setrlimit(resource.RLIMIT_FSIZE, (max(sizes) + OVERFLOW_HEADROOM, hard))
    try:
        tx.execute(OVERFLOW, {"pad": "x" * 1000})
    except _tessaryn.StorageError:
        pass
    else:
        raise AssertionError("the statement fitted under the file-size limit")
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
    for op in transaction_ops(seed + 3, n, scratch):
        try:
            run_ops(tx, [op])
        except _tessaryn.StorageError:
            continue
        raise AssertionError(f"{op} ran after its transaction was rolled back")
    DOOMED_ENDINGS[rng.choice(sorted(DOOMED_ENDINGS))](tx)


def child(path, seed, fd):
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the limit fails instead
    db = _tessaryn.Database(path)
    n = last_committed(db)
    m = read_graph(db)
    os.write(fd, b"ready\n")
    while True:
        n += 1
        if random.Random(f"{seed}:{n}:rollback").random() < 0.05:
            # a transaction of the same kind rolled back: none of it may remain
            scratch = copy.deepcopy(m)
            tx = db.begin_write()
            run_ops(tx, transaction_ops(seed + 1, n, scratch))
            tx.rollback()
        if random.Random(f"{seed}:{n}:doomed").random() < 0.05:
            doomed(db, path, seed, n, m)
            os.write(fd, b"doomed\n")
        ops = transaction_ops(seed, n, m)
        tx = db.begin_write()
        run_ops(tx, ops)
        tx.execute("CREATE (:Tx {n: $n})", {"n": n})
        tx.commit()
        os.write(fd, b"%d\n" % n)


# ---- the parent ----


class CrashTestFailure(Exception):
    pass


class Pipe:
    """The child's lines: "ready", then each acknowledged transaction number."""

    def __init__(self, fd):
        self.fd = fd
        self.buffer = b""
        self.ready = False
        self.last_ack = 0
        self.doomed = 0  # transactions ended by a storage error
        self.closed = False

    def read(self, timeout):
        if self.closed:
            return
        readable, _, _ = select.select([self.fd], [], [], max(timeout, 0))
        if not readable:
            return
        data = os.read(self.fd, 65536)
        if not data:
            self.closed = True
            return
        self.buffer += data
        *lines, self.buffer = self.buffer.split(b"\n")
        for line in lines:
            if line == b"ready":
                self.ready = True
            elif line == b"doomed":
                self.doomed += 1
            else:
                self.last_ack = int(line)

    def drain(self):
        while not self.closed:
            self.read(5.0)


def run_child_until_killed(path, seed, rng, stderr_path):
    """Starts a child, kills it at a random point and returns the last number it acknowledged,
    whether it was killed during start-up (one run in ten, before it said it was ready) and how
    many transactions a storage error ended."""
    read_fd, write_fd = os.pipe()
    with open(stderr_path, "wb") as stderr:
        proc = subprocess.Popen(
            [sys.executable, __file__, "--child", str(path), str(seed), str(write_fd)],
            pass_fds=(write_fd,),
            stdin=subprocess.DEVNULL,
            stderr=stderr,
        )
    os.close(write_fd)
    pipe = Pipe(read_fd)
    try:
        at_startup = rng.random() < 0.1
        delay = rng.uniform(0.0, 0.1) if at_startup else rng.uniform(0.01, 0.4)
        if not at_startup:
            deadline = time.monotonic() + 120
            while not pipe.ready and not pipe.closed and time.monotonic() < deadline:
                pipe.read(deadline - time.monotonic())
            if not pipe.ready:
                proc.kill()
                proc.wait()
                raise CrashTestFailure(
                    "the child never became ready:\n" + Path(stderr_path).read_text()
                )
        kill_at = time.monotonic() + delay
        while time.monotonic() < kill_at and not pipe.closed:
            pipe.read(kill_at - time.monotonic())
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        pipe.drain()
    finally:
        os.close(read_fd)
    if proc.returncode != -signal.SIGKILL:
        raise CrashTestFailure(
            f"the child ended by itself ({proc.returncode}):\n" + Path(stderr_path).read_text()
        )
    return pipe.last_ack, at_startup, pipe.doomed


def verify(path, acked, model, applied, seed, checker):
    """Checks the file after a kill and returns how many transactions it holds; `model` holds
    the first `applied` transactions and is brought forward to that number."""
    db = _tessaryn.Database(str(path))  # the file opens
    try:
        committed = last_committed(db)
        if not acked <= committed <= acked + 1:
            raise CrashTestFailure(f"{acked} acknowledged but {committed} committed")
        if committed < applied:
            raise CrashTestFailure(f"{committed} committed, fewer than the {applied} seen before")
        for n in range(applied + 1, committed + 1):
            transaction_ops(seed, n, model)
        found = read_graph(db)
    finally:
        db.close()
    diff = differences("node", model.nodes, found.nodes)
    diff += differences("edge", model.edges, found.edges)
    diff += differences("LIKES", dict.fromkeys(model.likes, 1), dict.fromkeys(found.likes, 1))
    if diff:
        raise CrashTestFailure(
            f"the graph after transaction {committed} is not what it made:\n" + "\n".join(diff[:20])
        )
    checked = subprocess.run([str(checker), str(path)], capture_output=True, text=True)
    if checked.returncode != 0:
        raise CrashTestFailure(f"{checker} found:\n{checked.stdout}{checked.stderr}")
    return committed


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--kills", type=int, default=100)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--checker", default=str(ROOT / "build/py/tessaryn_check"))
    parser.add_argument("--keep", help="work in this directory and leave the file there")
    parser.add_argument("--child", nargs=3, metavar=("PATH", "SEED", "FD"), help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.child:
        path, seed, fd = args.child
        child(path, int(seed), int(fd))
        return 0

    if not Path(args.checker).is_file():
        print(f"crash test: no checker at {args.checker}: build with `make install` first")
        return 2
    workdir = Path(args.keep or tempfile.mkdtemp(prefix="tessaryn-crash-"))
    workdir.mkdir(parents=True, exist_ok=True)
    path = workdir / "crash.db"
    for leftover in (path, Path(f"{path}-wal"), Path(f"{path}-shm")):
        leftover.unlink(missing_ok=True)
    rng = random.Random(args.seed)
    model, applied, passed = Model(), 0, 0
    at_startup = unacknowledged = doomed_total = 0
    start = time.monotonic()
    print(f"crash test: seed {args.seed}, {args.kills} kills, file {path}", flush=True)
    try:
        for kill in range(1, args.kills + 1):
            acked, startup, doomed_count = run_child_until_killed(
                path, args.seed, rng, workdir / "child.err"
            )
            doomed_total += doomed_count
            acked = max(acked, applied)  # a child killed before its first commit acknowledged none
            applied = verify(path, acked, model, applied, args.seed, args.checker)
            at_startup += startup
            unacknowledged += applied > acked
            passed += 1
    except CrashTestFailure as failure:
        print(f"kill {passed + 1} (seed {args.seed}): {failure}")
        print(f"the file is kept in {workdir}")
        print(f"crash test: {passed} passed, 1 failed")
        return 1
    elapsed = time.monotonic() - start
    print(
        f"{applied} transactions committed, {len(model.nodes)} nodes and "
        f"{len(model.edges) + len(model.likes)} relationships at the end; {at_startup} kills "
        f"during start-up, {unacknowledged} after a commit and before its acknowledgement; "
        f"{doomed_total} transactions ended by a storage error; "
        f"{elapsed:.1f} s"
    )
    if not args.keep:
        shutil.rmtree(workdir)
    print(f"crash test: {passed} passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
