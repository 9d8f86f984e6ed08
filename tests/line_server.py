#!/usr/bin/env python3
"""A PostgreSQL server of the tests' own: its own data folder and socket folder in /tmp, a free
port on 127.0.0.1, a time zone that is not UTC (so that a time stored in the wrong zone shows),
a user with a password (so that the tests can look for the password where it
must not be), run as the postgres user (the server refuses root). Ready when pg_isready says so.
As a program, a CTest fixture: line_server.py start|stop INFO_FOLDER, where INFO_FOLDER/server
holds what the tests need (the ODBC connection string in INFO_FOLDER/connection); halt and
resume stop and start it with its data, psql INFO_FOLDER SQL prints a query's rows (a|b|c).
A server may also be made with settings of its own (TLS, a statement log), its own pg_hba.conf,
and login roles whose passwords are made per run and sent only as SCRAM verifiers.
A server's folder goes in the folder KOVRA5120_TEST_SERVERS names, where there is one (tools/test.sh
gives each run one, in /tmp), so that line_server.py stop-all FOLDER ends every server a run left,
however it ended. That folder, like the one tempfile picks otherwise, must let the postgres user
pass: a folder inside a tree only root may enter would not."""
import base64
import hashlib
import hmac
import json
import os
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

BIN = "/usr/lib/postgresql/15/bin"
USER, PASSWORD, DATABASE = "kovra", "Pw-7x;Q!secret", "line"
OWNER = "postgres"  # Debian's postgresql makes this user; the server will not run as root


def as_owner(*command, **kwargs):
    prefix = ["runuser", "-u", OWNER, "--"] if os.getuid() == 0 else []
    return subprocess.run(prefix + list(command), check=True, capture_output=True, text=True, timeout=120, **kwargs)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Server:
    def __init__(self, folder=None, port=None):
        if not folder:
            root = os.environ.get("KOVRA5120_TEST_SERVERS") or None
            if root:
                os.makedirs(root, exist_ok=True)
            folder = tempfile.mkdtemp(prefix="kovra-pg-", dir=root)
        self.folder = folder
        self.data, self.sockets = os.path.join(self.folder, "data"), os.path.join(self.folder, "sockets")
        self.port = port or free_port()

    def connection(self, database=DATABASE, user=USER, password=PASSWORD, host="127.0.0.1", options=""):
        return ("Driver={PostgreSQL Unicode};Server=%s;Port=%d;Database=%s;Uid=%s;Pwd={%s}%s"
                % (host, self.port, database, user, password, options))

    def environment(self, user=USER, password=PASSWORD):
        return dict(os.environ, PGHOST=self.sockets, PGPORT=str(self.port), PGUSER=user, PGPASSWORD=password,
                    PGDATABASE=DATABASE)

    def create(self, settings=None, hba=None, files=()):
        """initdb, then the server's settings (name: value, to postgresql.conf), its pg_hba.conf
        in place of initdb's, and files it reads (name: text, beside its data, the server's own
        with mode 0600: a key it refuses otherwise), then the server started and the database made."""
        os.makedirs(self.sockets, exist_ok=True)
        if os.getuid() == 0:
            shutil.chown(self.folder, OWNER)
            shutil.chown(self.sockets, OWNER)
        os.chmod(self.folder, 0o755)
        password = os.path.join(self.sockets, "pw")
        with open(password, "w") as out:
            out.write(PASSWORD + "\n")
        os.chmod(password, 0o644)
        as_owner(BIN + "/initdb", "-D", self.data, "-U", USER, "--pwfile", password, "-A", "scram-sha-256",
                 "-E", "UTF8", "--no-sync")
        os.remove(password)
        for name, text in dict(files).items():
            path = os.path.join(self.folder, name)
            with open(path, "w") as out:
                out.write(text)
            os.chmod(path, 0o600)
            if os.getuid() == 0:
                shutil.chown(path, OWNER)
        if settings:
            with open(os.path.join(self.data, "postgresql.conf"), "a") as conf:
                conf.writelines("%s = '%s'\n" % (name, str(value).replace("'", "''")) for name, value in settings.items())
        if hba is not None:
            with open(os.path.join(self.data, "pg_hba.conf"), "w") as conf:
                conf.write(hba)
        self.start()
        subprocess.run([BIN + "/createdb", DATABASE], check=True, env=self.environment(), capture_output=True, timeout=60)

    def start(self):
        # listen_addresses and the port on the command line: the data folder stays as initdb made it.
        as_owner(BIN + "/pg_ctl", "-D", self.data, "-l", os.path.join(self.folder, "log"), "-w", "-o",
                 "-p %d -k %s -c listen_addresses=127.0.0.1 -c fsync=off -c timezone=Asia/Kolkata" % (self.port, self.sockets),
                 "start")
        for _ in range(600):
            if subprocess.run(["pg_isready", "-q", "-h", "127.0.0.1", "-p", str(self.port)]).returncode == 0:
                return
            time.sleep(0.1)
        raise RuntimeError("PostgreSQL did not become ready on port %d" % self.port)

    def stop(self):
        as_owner(BIN + "/pg_ctl", "-D", self.data, "-m", "fast", "-w", "stop")

    def processes(self):
        """The postmaster and every process it started, as the server runs now (each child leads a
        process group of its own, so a signal to the postmaster's group reaches it alone)."""
        with open(os.path.join(self.data, "postmaster.pid")) as pid_file:
            postmaster = int(pid_file.readline())
        children = subprocess.run(["pgrep", "-P", str(postmaster)], capture_output=True, text=True).stdout.split()
        return [postmaster] + [int(child) for child in children]

    def signal(self, number):
        """The signal to each of the server's processes (SIGSTOP stops it whole)."""
        for process in self.processes():
            try:
                os.kill(process, number)
            except ProcessLookupError:
                pass

    def resume_stopped(self):
        """SIGCONT to every process of the server, so that one a test stopped with SIGSTOP and left
        so can be shut down."""
        try:
            self.signal(signal.SIGCONT)
        except (OSError, ValueError):
            pass

    def remove(self, mode="fast"):
        try:
            as_owner(BIN + "/pg_ctl", "-D", self.data, "-m", mode, "-t", "30", "-w", "stop")
        except (subprocess.CalledProcessError, subprocess.TimeoutExpired):
            pass
        shutil.rmtree(self.folder, ignore_errors=True)

    def psql(self, sql):
        """The rows of a query, each a list of texts ('' for null), as psql reads them."""
        done = subprocess.run(["psql", "-X", "-A", "-t", "-F", "\x1f", "-v", "ON_ERROR_STOP=1", "-c", sql],
                              env=self.environment(), capture_output=True, text=True, timeout=60, check=True)
        return [line.split("\x1f") for line in done.stdout.splitlines() if line]

    def psql_as(self, user, password, sql=None, script=None, application="psql", tcp=True):
        """psql as a role, over TCP as a station connects (so pg_hba's host lines and TLS apply)
        or the server's socket, a statement or a script file, stopping at its first error: the
        finished process, whose stderr has each error's SQLSTATE (VERBOSITY verbose)."""
        source = ["-f", script] if script else ["-c", sql]
        env = dict(self.environment(user, password), PGAPPNAME=application)
        if tcp:
            env["PGHOST"] = "127.0.0.1"
        return subprocess.run(["psql", "-X", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-v", "VERBOSITY=verbose", *source],
                              env=env, capture_output=True, text=True, timeout=60)

    def set_password(self, role, password):
        """The role's password as the server keeps it, a SCRAM-SHA-256 verifier made here, as
        psql's \\password does: the password itself never reaches the server or its log."""
        self.psql("ALTER ROLE %s PASSWORD '%s'" % (role, scram_verifier(password)))


def new_password():
    """A password for one run of a check: nothing in the sources knows it. With a ';', which a
    connection string must quote."""
    return "Pw;!" + secrets.token_urlsafe(18)


def scram_verifier(password, iterations=4096):
    """What PostgreSQL stores for a SCRAM-SHA-256 password (RFC 5802, RFC 7677): a salt, and the
    stored and server keys derived from the password, never the password."""
    salt = secrets.token_bytes(16)
    salted = hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), salt, iterations)
    client_key = hmac.new(salted, b"Client Key", hashlib.sha256).digest()
    server_key = hmac.new(salted, b"Server Key", hashlib.sha256).digest()
    text = lambda data: base64.b64encode(data).decode("ascii")
    return "SCRAM-SHA-256$%d:%s$%s:%s" % (iterations, text(salt), text(hashlib.sha256(client_key).digest()), text(server_key))


def make_certificates(folder, host):
    """With openssl, in `folder`: a CA of the tests' own (ca.crt), the server's certificate for
    `host` signed by it, with host as its subjectAltName (server.crt, server.key), and a second
    CA that signed nothing (wrong-ca.crt). The files' texts, by name."""
    os.makedirs(folder, exist_ok=True)
    path = lambda name: os.path.join(folder, name)
    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]

    def openssl(*arguments):
        subprocess.run(["openssl", *arguments], check=True, capture_output=True, timeout=60)
    for ca in ("ca", "wrong-ca"):
        openssl("req", "-x509", *key, "-keyout", path(ca + ".key"), "-out", path(ca + ".crt"), "-days", "2",
                "-subj", "/CN=KOVRA5120 test %s %s" % (ca, secrets.token_hex(4)),
                "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    with open(path("server.ext"), "w") as ext:
        ext.write("subjectAltName = DNS:%s\nbasicConstraints = CA:FALSE\nextendedKeyUsage = serverAuth\n" % host)
    openssl("req", "-new", *key, "-keyout", path("server.key"), "-out", path("server.csr"), "-subj", "/CN=%s" % host)
    openssl("x509", "-req", "-in", path("server.csr"), "-CA", path("ca.crt"), "-CAkey", path("ca.key"), "-CAcreateserial",
            "-days", "2", "-extfile", path("server.ext"), "-out", path("server.crt"))
    texts = {}
    for name in ("ca.crt", "wrong-ca.crt", "server.crt", "server.key"):
        with open(path(name)) as text:
            texts[name] = text.read()
    return texts


def main():
    command, info = sys.argv[1], sys.argv[2]
    state = os.path.join(info, "server")
    if command == "start":
        os.makedirs(info, exist_ok=True)
        if os.path.exists(state):  # a server an earlier run left
            with open(state) as old:
                Server(**json.load(old)).remove()
        server = Server()
        server.create()
        with open(state, "w") as out:
            json.dump({"folder": server.folder, "port": server.port}, out)
        with open(os.path.join(info, "connection"), "w") as out:
            out.write(server.connection())
    elif command == "stop":
        with open(state) as saved:
            Server(**json.load(saved)).remove()
        os.remove(state)
    elif command == "stop-all":  # every server in the folder, whatever state it was left in
        if os.path.isdir(info):
            for name in sorted(os.listdir(info)):
                server = Server(folder=os.path.join(info, name))
                if os.path.isdir(server.data):
                    server.resume_stopped()
                    server.remove(mode="immediate")
    elif command in ("halt", "resume", "psql"):  # the server stopped and started again, its data kept; a query
        with open(state) as saved:
            server = Server(**json.load(saved))
        if command == "halt":
            server.stop()
        elif command == "resume":
            server.start()
        else:
            for row in server.psql(sys.argv[3]):
                print("|".join(row))
    else:
        sys.exit("line_server.py start|stop|halt|resume INFO_FOLDER, line_server.py psql INFO_FOLDER SQL, "
                 "line_server.py stop-all FOLDER")


if __name__ == "__main__":
    main()
