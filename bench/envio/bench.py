#!/usr/bin/env python3
"""The queue database's two benchmarks, each against a baseline measured in the same run, on a private
MariaDB server (tests/services/mariadb.sh) that is removed at the end:

1. Sending: turnero-envio, logged in with a kiosk's own account (its view of `visitas`, its resume point
   and digest moved, and its rows folded into the summary by turnero_resumir, in every transaction of
   20,000 rows, sent as arrays of parameters of 5,000), on a log of 1,000,000 lines into an empty table
   `visitas`, against the server's own bulk path, LOAD DATA LOCAL INFILE of the same lines into a table
   of the same keys, run by the mariadb client. Rows per second of each, and their ratio (goal >= 0.5).
2. The report from the database: turnero-informe --base over 1,000,000, 5,000,000 and 10,000,000 rows
   (it reads the summary, visitas_resumen), against turnero-informe on a file of the same lines. Wall
   time and peak resident memory (GNU time) of each, the rows the server read for one --base (its
   Handler_read_* and Rows_read counters), and the ratio of --base's time to its own at the first size.

The logs are those of bench/informe/bench.py: about 160 tickets a day, two sites, one damaged line in
ten thousand (which neither path stores). The figures are wall times on a shared machine: read the
ratios. Not a test: nothing fails on a slow machine.

    bench/envio/bench.py [--build build-envio] [--runs 5] [--report-runs N] [--send-lines 1000000]
                         [--report-rows 1000000,5000000,10000000]

--report-rows "" measures the sending alone, --send-lines 0 the report alone.
"""

import argparse
import importlib.util
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "tests" / "services" / "mariadb.sh"

informe_source = importlib.util.spec_from_file_location("informe_bench", ROOT / "bench" / "informe" / "bench.py")
informe_bench = importlib.util.module_from_spec(informe_source)
informe_source.loader.exec_module(informe_bench)


class Server:
    def __init__(self, folder):
        self.folder = folder
        subprocess.run(["bash", str(SCRIPT), "start", folder], check=True, stdout=subprocess.DEVNULL)
        # The private server's settings (its ODBC files, the account's password) as its script wrote them.
        self.env = dict(os.environ)
        for line in Path(folder, "env").read_text().splitlines():
            name, _, value = line.removeprefix("export ").partition("=")
            if name:
                self.env[name] = value

    def sql(self, statement, local_infile=False):
        command = ["mariadb", "--no-defaults", f"--socket={self.folder}/mysqld.sock", "--user=root",
                   "--batch", "--skip-column-names", "dorvani"]
        if local_infile:
            command.insert(2, "--local-infile=1")
        done = subprocess.run(command, input=statement, text=True, capture_output=True)
        if done.returncode != 0:
            sys.exit(f"mariadb: {done.stderr}")
        return done.stdout

    def stop(self):
        subprocess.run(["bash", str(SCRIPT), "stop", self.folder], stdout=subprocess.DEVNULL)


def timed(command, env):
    """Wall time in seconds and peak resident memory in KiB (GNU time) of one run."""
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + command, env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        elapsed = time.perf_counter() - start
        if done.returncode != 0:
            sys.exit(f"failed: {' '.join(command)}: {done.stderr}")
        return elapsed, int(report.read().split()[-1])


def load_data_sql(table, log):
    # The same fields as the sender stores; the line number counts every line, as the sender's does.
    # IGNORE turns the damaged lines' unreadable dates into warnings (and a zero date, removed where the
    # rows are counted): one line in ten thousand, no weight in the rate.
    return f"""
SET @n := 0;
LOAD DATA LOCAL INFILE '{log}' IGNORE INTO TABLE {table}
    FIELDS TERMINATED BY ',' LINES TERMINATED BY '\\r\\n'
    (numero, @fecha, @hora, respuesta, local)
    SET kiosco = 'carga', linea = (@n := @n + 1), posicion = 0,
        fecha = STR_TO_DATE(@fecha, '%e/%c/%Y'), hora = @hora;
"""


def bench_sending(server, program, log, runs):
    # The server's script loaded visitas.sql. The sender logs in as a kiosk does, with its own account,
    # and so writes through its view and keeps its resume point and digest in the same transactions.
    server.sql("CREATE TABLE IF NOT EXISTS visitas_carga LIKE visitas;"
               "CALL turnero_alta_kiosco('bench', 'clave del bench');")
    sender, loader = [], []
    rows = 0
    for _ in range(runs):
        server.sql("TRUNCATE visitas; TRUNCATE visitas_resumen; TRUNCATE resumen_marcas; TRUNCATE visitas_carga; "
                   "UPDATE envios SET linea = 0, posicion = 0, resumen = NULL, archivo = NULL;")
        env = dict(server.env, TURNERO_KIOSCO="bench", TURNERO_DB_PWD="clave del bench")
        sender.append(timed([str(program), log], env)[0])
        rows = int(server.sql("SELECT COUNT(*) FROM visitas"))
        summarised = int(server.sql("SELECT SUM(visitas) FROM visitas_resumen"))
        if summarised != rows:
            sys.exit(f"the sender left {summarised} visits in the summary for {rows} rows")
        start = time.perf_counter()
        server.sql(load_data_sql("visitas_carga", log), local_infile=True)
        loader.append(time.perf_counter() - start)
    loaded = int(server.sql("SELECT COUNT(*) FROM visitas_carga"))
    s, l = statistics.median(sender), statistics.median(loader)
    print(f"Sending {rows:,} rows (median of {runs}; table with its primary key and report index):")
    print(f"  turnero-envio, folding each commit into the summary {s:8.2f} s  {rows / s:>10,.0f} rows/s")
    print(f"  LOAD DATA LOCAL INFILE                              {l:8.2f} s  {loaded / l:>10,.0f} rows/s")
    print(f"  ratio envio / LOAD DATA                             {(rows / s) / (loaded / l):8.2f}   (goal >= 0.50)")


def server_reads(server):
    """The server's counts of rows read so far: every Handler_read_* (index and table reads of any kind,
    temporary tables included) summed, and Rows_read (rows read from the tables themselves)."""
    reads = {}
    for line in server.sql("SHOW GLOBAL STATUS WHERE Variable_name LIKE 'Handler_read%' "
                           "OR Variable_name = 'Rows_read'").splitlines():
        name, _, value = line.partition("\t")
        reads[name] = int(value)
    handler = sum(v for k, v in reads.items() if k.startswith("Handler_read"))
    return handler, reads.get("Rows_read", 0)


def rows_examined(server, informe):
    """What one run of turnero-informe --base makes the server read, nothing else running on it (the
    statements that read the counters add a few rows of their own, measured and taken off)."""
    h0, i0 = server_reads(server)
    h1, i1 = server_reads(server)
    subprocess.run([str(informe), "--base"], env=server.env, stdout=subprocess.DEVNULL, check=True)
    h2, i2 = server_reads(server)
    return (h2 - h1) - (h1 - h0), (i2 - i1) - (i1 - i0)


def bench_report(server, informe, folder, sizes, runs):
    print("\nThe report from the database (its summary) against the same report from a file of the same lines;")
    print("rows read by the server for one --base (SHOW GLOBAL STATUS: Handler_read_* summed, Rows_read):")
    print(f"  {'rows':>11} {'summary':>7} | {'--base s':>9} {'--base KiB':>10} {'handler':>8} {'rows':>7} |"
          f" {'file s':>8} {'file KiB':>9} | {'base/file':>9} {'base/first':>10}")
    first = None
    for lines in sizes:
        log = os.path.join(folder, f"datos-{lines}.txt")
        informe_bench.generate(log, lines)
        # The rows go in by the bulk path; then the summary is counted from them, as on a server that had
        # them before it.
        server.sql("TRUNCATE visitas; TRUNCATE visitas_resumen; TRUNCATE resumen_marcas;")
        server.sql(load_data_sql("visitas", log).replace("'carga'", "'informe'"), local_infile=True)
        server.sql("DELETE FROM visitas WHERE fecha = '0000-00-00'; ANALYZE TABLE visitas;")
        server.sql("CALL turnero_rehacer_resumen();")
        rows = int(server.sql("SELECT COUNT(*) FROM visitas"))
        summarised = int(server.sql("SELECT SUM(visitas) FROM visitas_resumen"))
        if summarised != rows:
            sys.exit(f"the summary holds {summarised} visits, the table {rows}")
        base, files = [], []
        for _ in range(runs):  # interleaved, so that both see the same machine
            base.append(timed([str(informe), "--base"], server.env))
            files.append(timed([str(informe), log], server.env))
        b = statistics.median(t for t, _ in base)
        f = statistics.median(t for t, _ in files)
        first = first or b
        handler, innodb = rows_examined(server, informe)
        summary_rows = int(server.sql("SELECT COUNT(*) FROM visitas_resumen"))
        print(f"  {rows:>11,} {summary_rows:>7} | {b:>9.3f} {max(m for _, m in base):>10} {handler:>8} {innodb:>7} |"
              f" {f:>8.3f} {max(m for _, m in files):>9} | {b / f:>9.2f} {b / first:>10.2f}", flush=True)
        os.remove(log)
        if lines == sizes[0]:
            # The generator's logs grow in years, not in tickets a day: ten times the rows is ten times the
            # days and months the report lists, from a file or from the database. The same months with ten
            # times the visits show what the number of rows alone costs --base.
            counts = ["visitas", "hora_invalida", "respuesta_invalida"] + [f"d{i:02d}" for i in range(32)] + \
                     [f"h{i:02d}" for i in range(24)] + [f"r{i}" for i in range(1, 7)]
            server.sql("UPDATE visitas_resumen SET " + ", ".join(f"{c} = {c} * 10" for c in counts) + ";")
            tenfold = statistics.median(timed([str(informe), "--base"], server.env)[0] for _ in range(runs))
            print(f"  {rows * 10:>11,} | {tenfold:>9.3f}  (the same site-months, ten times the visits each) |"
                  f" {'':>8} {'':>9} | {'':>9} {tenfold / first:>10.2f}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(ROOT / "build-envio"), help="CMake build folder")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--report-runs", type=int, default=0, help="runs of each report (default: --runs)")
    parser.add_argument("--send-lines", type=int, default=1_000_000)
    parser.add_argument("--report-rows", default="1000000,5000000,10000000", help="comma-separated")
    args = parser.parse_args()
    kiosk = Path(args.build) / "kiosk"
    sender, informe = kiosk / "turnero-envio", kiosk / "turnero-informe"
    for program in (sender, informe):
        if not program.exists():
            sys.exit(f"{program} is missing: build turnero-envio and turnero-informe in {args.build}")
    print(f"{informe_bench.build_type(args.build)} build in {args.build}, {os.cpu_count()} cores; "
          "a private MariaDB server (32 MB buffer pool, as the tests use)\n")
    with tempfile.TemporaryDirectory(dir="/var/tmp") as folder:
        server = Server(tempfile.mkdtemp(prefix="turnero-bench-db-", dir="/tmp"))
        try:
            if args.send_lines > 0:
                log = os.path.join(folder, "envio.txt")
                informe_bench.generate(log, args.send_lines)
                bench_sending(server, sender, log, args.runs)
                os.remove(log)
            if args.report_rows:
                bench_report(server, informe, folder, [int(n) for n in args.report_rows.split(",")],
                             args.report_runs or args.runs)
        finally:
            server.stop()


if __name__ == "__main__":
    main()
