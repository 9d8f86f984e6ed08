#!/usr/bin/env python3
"""The release packages, checked from the host: the MSI installed, upgraded and removed by Wine's
msiexec in a prefix of its own, and the signatures of a signed release.

    installer_check.py install|upgrade|signing SOURCE_DIR BUILD_DIR WORK_DIR

install   a silent install puts the build's files where they belong, with their Start-menu
          shortcuts and the Add/Remove Programs entry; the simulated board, the tracer and the
          line's report stay out unless asked for; the tracer's feature makes the kit's data
          folder, whose security the MSI sets; the line's report starts where it is installed;
          with the simulated board, the installed programs run once its DLL is beside them;
          uninstalling leaves nothing behind
upgrade   a newer MSI replaces the installed one in place, an older one is refused
signing   a release signed with a throwaway certificate verifies against it, a copy with one
          byte changed does not; an unsigned release carries no signature; a wrong password or
          an unreadable certificate stops the release before anything is written
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

PRODUCT = 'KOVRA-5120 GPIO Kit'
PROGRAMS = ('KOVRA5120_GPIO_Console.exe', 'KOVRA-5120_GPIO_Sample.exe', 'KOVRA5120_GPIO_Station.exe')
BOARD_FILES = ('KOVRA5120_GPIO_SDK.dll', 'kovra.exe', 'simboard.exe', 'README.txt')
TRACER_FILES = ('KOVRA5120_GPIO_SDK.dll', 'kovra.exe', 'README.txt')
# The line's report, for the line's office PC: a feature of its own, not on a board's install.
LINE = 'KOVRA5120_GPIO_Line.exe'
# Only administrators and SYSTEM may change the kit's data folder; users may read it.
DATA_FOLDER_SDDL = 'D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)'
UNINSTALL = r'Microsoft\Windows\CurrentVersion\Uninstall'
failures = []


def check(condition, what):
    print('%s: %s' % ('ok' if condition else 'FAILED', what))
    if not condition:
        failures.append(what)
    return condition


def windows_path(path):
    return 'Z:' + os.path.abspath(path).replace('/', '\\')


class Release:
    """tools/package.sh over this build, into a folder of the test's own."""

    def __init__(self, source, build, work):
        self.source, self.build, self.work = source, build, work
        with open(os.path.join(build, 'CMakeCache.txt')) as cache:
            self.version = next(line.split('=', 1)[1].strip() for line in cache
                                if line.startswith('CMAKE_PROJECT_VERSION:'))

    def pack(self, folder, *options):
        out = os.path.join(self.work, folder)
        done = subprocess.run([os.path.join(self.source, 'tools', 'package.sh'), *options, self.build, out],
                              capture_output=True, text=True)
        return done, out

    def msi(self, version):
        """The MSI of a version, packed once: each packing is a product of its own to Windows."""
        msi = os.path.join(self.work, 'v' + version, 'KOVRA5120_GPIO_Kit-%s-win32.msi' % version)
        if not os.path.exists(msi):
            done, _ = self.pack('v' + version, '--version', version)
            if done.returncode != 0:
                sys.exit('installer_check: tools/package.sh failed: %s' % done.stderr.strip())
        return msi

    def staged(self, relative):
        """A file as the build's install step gives it: what the packages must carry."""
        stage = os.path.join(self.work, 'stage')
        if not os.path.isdir(stage):
            subprocess.run(['cmake', '--install', self.build, '--prefix', stage], check=True, capture_output=True)
        with open(os.path.join(stage, relative), 'rb') as staged:
            return staged.read()


class Prefix:
    """A Wine prefix of the test's own, through the build's wine-run."""

    def __init__(self, build, name):
        self.run_script = os.path.join(build, 'wine-run')
        # Wine's menu builder would put the shortcuts into this machine's own desktop menus.
        self.env = dict(os.environ, KOVRA5120_PREFIX_NAME=name,
                        WINEDLLOVERRIDES='mscoree,mshtml=;winedbg.exe=d;winemenubuilder.exe=d')
        self.env.pop('KOVRA5120_SIM_TRACE', None)
        self.path = self.wine('--prefix').stdout.strip()
        self.wine('--stop')
        shutil.rmtree(self.path, ignore_errors=True)  # a fresh one each run
        # One wineserver for the check, and Wine's own background processes started away from
        # any pipe of ours, which they would hold open.
        subprocess.run([self.run_script, '--server', '600'], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(os.path.join(self.path, 'system.reg')) as registry:
            win64 = any(line.strip() == '#arch=win64' for line in registry)
        # A 32-bit package lands in the 32-bit Program Files and registry view of 64-bit Windows.
        self.program_files = os.path.join(self.path, 'drive_c', 'Program Files (x86)' if win64 else 'Program Files')
        self.software = r'HKLM\Software\Wow6432Node' if win64 else r'HKLM\Software'
        self.folder = os.path.join(self.program_files, PRODUCT)
        self.data_folder = os.path.join(self.path, 'drive_c', 'ProgramData', PRODUCT)

    def wine(self, *args, env=None, timeout=300):
        return subprocess.run([self.run_script, *args], env=env or self.env, capture_output=True, text=True,
                              timeout=timeout)

    def msiexec(self, *args):
        log = os.path.join(self.path, 'msiexec.log')
        done = self.wine('msiexec', *args, '/qn', '/l*v', windows_path(log))
        if not os.path.exists(log):
            return done.returncode, ''
        with open(log, 'rb') as text:
            return done.returncode, text.read().decode('utf-8', 'replace')

    def entries(self):
        """The Add/Remove Programs entries of the kit: {value name: data} each."""
        listed = self.wine('reg', 'query', '%s\\%s' % (self.software, UNINSTALL), '/s').stdout
        entries, current = [], None
        for line in listed.splitlines():
            if line.startswith('HKEY_'):
                current = {}
                entries.append(current)
            elif current is not None and '    ' in line.strip(' '):
                fields = line.strip().split('    ')
                current[fields[0]] = fields[-1] if len(fields) > 2 else ''
        return [entry for entry in entries if entry.get('DisplayName') == PRODUCT]

    def product_icon(self):
        listed = self.wine('reg', 'query', r'HKLM\Software\Classes\Installer\Products', '/s').stdout
        icons = [line.split('REG_SZ', 1)[1].strip() for line in listed.splitlines() if 'ProductIcon' in line]
        return icons[0] if len(icons) == 1 else None

    def host(self, windows):
        """The host path of a C: path."""
        return os.path.join(self.path, 'drive_c', *windows[3:].split('\\'))

    def menu_folders(self):
        """Every Start-menu folder of the kit. Wine's msiexec puts a per-machine package's
        shortcuts into the current user's Programs folder, Windows into the all-users one."""
        found = []
        for root, folders, _ in os.walk(os.path.join(self.path, 'drive_c')):
            if root.endswith(os.path.join('Start Menu', 'Programs')) and PRODUCT in folders:
                found.append(os.path.join(root, PRODUCT))
        return found

    def leftovers(self):
        """What of the kit is still there: files and folders, shortcuts, registry keys."""
        left = [path for path in [self.folder, self.data_folder, *self.menu_folders()] if os.path.exists(path)]
        key = r'%s\%s' % (self.software, PRODUCT)
        if self.wine('reg', 'query', key).returncode == 0:
            left.append('registry: %s' % key)
        left += ['Add/Remove Programs entry %s' % entry.get('DisplayVersion') for entry in self.entries()]
        return left


def same_as_build(prefix, release, relative):
    installed = os.path.join(prefix.folder, relative)
    return os.path.isfile(installed) and open(installed, 'rb').read() == release.staged(relative)


def install_check(prefix, release):
    msi = release.msi(release.version)
    status, _ = prefix.msiexec('/i', windows_path(msi))
    check(status == 0, 'silent install exits 0 (%d)' % status)
    for relative in (*PROGRAMS, 'README-BOARD.txt'):
        check(same_as_build(prefix, release, relative), '%s installed byte for byte' % relative)
    check(not os.path.exists(os.path.join(prefix.folder, 'simulated-board')), 'no simulated board by default')
    check(not os.path.exists(os.path.join(prefix.folder, 'tracer')), 'no tracer by default')
    check(not os.path.exists(prefix.data_folder), 'no data folder without the tracer')
    check(not os.path.exists(os.path.join(prefix.folder, LINE)), "no line's report by default")
    check(not os.path.exists(os.path.join(prefix.folder, 'KOVRA5120_GPIO_SDK.dll')), 'no DLL beside the programs')

    menus = prefix.menu_folders()
    check(len(menus) == 1, 'one Start-menu folder "%s" (%s)' % (PRODUCT, menus))
    shortcuts = sorted(os.listdir(menus[0])) if menus else []
    check(shortcuts == ['KOVRA-5120 GPIO Sample.lnk', 'KOVRA5120 GPIO Console.lnk'], 'a shortcut per program %s' % shortcuts)
    for name, program in (('KOVRA5120 GPIO Console.lnk', PROGRAMS[0]), ('KOVRA-5120 GPIO Sample.lnk', PROGRAMS[1])):
        if name not in shortcuts:
            continue
        link = open(os.path.join(menus[0], name), 'rb').read()
        target = 'C:%s\\%s' % (prefix.folder.split('drive_c', 1)[1].replace('/', '\\'), program)
        check(target.encode() in link, '%s points at %s' % (name, target))
    panel_link = open(os.path.join(menus[0], 'KOVRA-5120 GPIO Sample.lnk'), 'rb').read() if 'KOVRA-5120 GPIO Sample.lnk' in shortcuts else b''
    check('panel.ico'.encode('utf-16-le') in panel_link or b'panel.ico' in panel_link, "the panel's shortcut shows its icon")

    entries = prefix.entries()
    check(len(entries) == 1, 'one Add/Remove Programs entry (%d)' % len(entries))
    entry = entries[0] if entries else {}
    check(entry.get('DisplayVersion') == release.version, 'it shows version %s' % entry.get('DisplayVersion'))
    check(bool(entry.get('Publisher')), 'it shows a publisher (%s)' % entry.get('Publisher'))
    icon = prefix.product_icon()
    check(icon is not None and os.path.isfile(prefix.host(icon)) and
          open(prefix.host(icon), 'rb').read() == open(os.path.join(release.build, 'panel', 'kovra.ico'), 'rb').read(),
          "it shows the panel's icon (%s)" % icon)

    # The tracer alone, when asked for: its folder, never beside the programs, and the data folder
    # with its security.
    status, _ = prefix.msiexec('/i', windows_path(msi), 'ADDLOCAL=Tracer')
    check(status == 0, 'ADDLOCAL=Tracer exits 0 (%d)' % status)
    for name in TRACER_FILES:
        check(same_as_build(prefix, release, 'tracer/' + name), 'tracer\\%s installed' % name)
    check(not os.path.exists(os.path.join(prefix.folder, 'simulated-board')), 'the tracer without the simulated board')
    check(not os.path.exists(os.path.join(prefix.folder, 'KOVRA5120_GPIO_SDK.dll')), 'the tracer not beside the programs')
    check(os.path.isdir(prefix.data_folder), 'the data folder made')
    locks = subprocess.run(['msiinfo', 'export', msi, 'MsiLockPermissionsEx'], capture_output=True, text=True).stdout
    rows = [line.split('\t') for line in locks.splitlines()[3:]]
    check(rows == [['KitDataFolder', 'KITDATAFOLDER', 'CreateFolder', DATA_FOLDER_SDDL, '']],
          'the MSI gives the data folder its security %s' % rows)

    # The line's report alone, when asked for: beside the programs, with nothing else new.
    status, _ = prefix.msiexec('/i', windows_path(msi), 'ADDLOCAL=Line')
    check(status == 0, 'ADDLOCAL=Line exits 0 (%d)' % status)
    check(same_as_build(prefix, release, LINE), '%s installed byte for byte' % LINE)
    check(not os.path.exists(os.path.join(prefix.folder, 'simulated-board')), "the line's report without the simulated board")
    # It starts without the device library and says how it is used: one line, exit status 2.
    started = prefix.wine(os.path.join(prefix.folder, LINE))
    said = started.stderr.strip().splitlines()
    check(started.returncode == 2 and len(said) == 1 and 'usage: KOVRA5120_GPIO_Line.exe report' in said[0],
          'the installed line program starts and names its usage (%d, %s)' % (started.returncode, said))

    # With the simulated board as well: the programs run once its DLL is beside them.
    status, _ = prefix.msiexec('/i', windows_path(msi), 'ADDLOCAL=ALL')
    check(status == 0, 'ADDLOCAL=ALL exits 0 (%d)' % status)
    for name in BOARD_FILES:
        check(same_as_build(prefix, release, 'simulated-board/' + name), 'simulated-board\\%s installed' % name)
    beside = os.path.join(prefix.folder, 'KOVRA5120_GPIO_SDK.dll')
    shutil.copy(os.path.join(prefix.folder, 'simulated-board', 'KOVRA5120_GPIO_SDK.dll'), beside)
    run_installed_programs(prefix, release)
    os.remove(beside)

    status, _ = prefix.msiexec('/x', windows_path(msi))
    check(status == 0, 'uninstall exits 0 (%d)' % status)
    left = prefix.leftovers()
    check(not left, 'uninstalling leaves nothing behind %s' % left)


def run_installed_programs(prefix, release):
    env = dict(prefix.env, KOVRA5120_SIM_BOARD='C:\\installer-board.dat')
    console = subprocess.Popen([prefix.run_script, os.path.join(prefix.folder, PROGRAMS[0])], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    counted = False
    deadline = time.time() + 60
    for line in console.stdout:
        if 'Test times = 2' in line:
            counted = True
            break
        if time.time() > deadline:
            break
    console.kill()
    console.wait()
    check(counted, 'the installed loopback test counts its cycles')

    # The installed station finds the installed loopback test beside it.
    station = subprocess.run([prefix.run_script, os.path.join(prefix.folder, PROGRAMS[2]), '--cycles', '1'], env=env,
                             capture_output=True, text=True, timeout=120)
    said = station.stdout.strip().splitlines()
    check(station.returncode == 0 and said[-1:] and said[-1].startswith('PASS: 1 cycle passed'),
          'the installed station passes a cycle (%d, %s)' % (station.returncode, said[-1:]))

    panel = subprocess.Popen([prefix.run_script, os.path.join(prefix.folder, PROGRAMS[1])], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    opened = False
    deadline = time.time() + 60
    while not opened and time.time() < deadline and panel.poll() is None:
        # Finds the panel window by its caption (exit 0), and opens its About box. Not through a
        # pipe: the first window on the Wine desktop starts the desktop process, which would keep it.
        opened = subprocess.run([prefix.run_script, os.path.join(release.build, 'bin', 'open_about.exe')], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60).returncode == 0
        time.sleep(0 if opened else 0.5)
    panel.kill()
    panel.wait()
    check(opened, 'the installed panel opens its window')


def upgrade_check(prefix, release):
    older, current, newer = '0.9.0.0', release.version, '1.1.0.0'
    status, _ = prefix.msiexec('/i', windows_path(release.msi(current)))
    check(status == 0, 'install %s exits 0 (%d)' % (current, status))
    status, _ = prefix.msiexec('/i', windows_path(release.msi(newer)))
    check(status == 0, 'install %s over it exits 0 (%d)' % (newer, status))
    versions = [entry.get('DisplayVersion') for entry in prefix.entries()]
    check(versions == [newer], 'one Add/Remove Programs entry afterwards, %s (%s)' % (newer, versions))
    for relative in (*PROGRAMS, 'README-BOARD.txt'):
        check(same_as_build(prefix, release, relative), '%s still installed' % relative)

    status, log = prefix.msiexec('/i', windows_path(release.msi(older)))
    check(status != 0, 'installing %s over %s is refused (%d)' % (older, newer, status))
    # The refusal is the launch condition that carries the message (Windows shows it; Wine's
    # msiexec, silent, logs only that the condition failed).
    conditions = subprocess.run(['msiinfo', 'export', release.msi(older), 'LaunchCondition'],
                                capture_output=True, text=True).stdout
    check('WIX_DOWNGRADE_DETECTED = {' in log and 'LaunchConditions. Return value 0' in log,
          'it is refused because a newer version is there')
    check('NOT WIX_DOWNGRADE_DETECTED\tA newer version of %s is installed already' % PRODUCT in conditions,
          'with a message that says so')
    versions = [entry.get('DisplayVersion') for entry in prefix.entries()]
    check(versions == [newer], '%s stays installed (%s)' % (newer, versions))

    status, _ = prefix.msiexec('/x', windows_path(release.msi(newer)))
    check(status == 0, 'uninstall exits 0 (%d)' % status)
    left = prefix.leftovers()
    check(not left, 'uninstalling leaves nothing behind %s' % left)


def verify(file, certificate, said=None):
    done = subprocess.run(['osslsigncode', 'verify', '-CAfile', certificate, '-in', file], capture_output=True, text=True)
    if said is not None:
        said.append(done.stdout)
    return done.returncode == 0


def signing_check(release):
    keys = tempfile.mkdtemp(dir=release.work)
    password = 'correct horse %d' % os.getpid()
    key, certificate, pfx = (os.path.join(keys, name) for name in ('key.pem', 'cert.pem', 'signer.pfx'))
    password_file, wrong_file = os.path.join(keys, 'password'), os.path.join(keys, 'wrong')
    with open(password_file, 'w') as file:
        file.write(password + '\n')
    with open(wrong_file, 'w') as file:
        file.write('not it\n')
    subprocess.run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj',
                    '/CN=KOVRA test signer', '-addext', 'extendedKeyUsage=codeSigning',
                    '-keyout', key, '-out', certificate], check=True, capture_output=True)
    subprocess.run(['openssl', 'pkcs12', '-export', '-inkey', key, '-in', certificate, '-out', pfx,
                    '-passout', 'file:' + password_file], check=True, capture_output=True)

    done, out = release.pack('signed', '--sign', pfx, '--password-file', password_file)
    check(done.returncode == 0, 'a signed release is made (%s)' % done.stderr.strip())
    check(password not in done.stdout + done.stderr, 'the password appears in no output')
    name = 'KOVRA5120_GPIO_Kit-%s-win32' % release.version
    unpacked = os.path.join(out, 'unpacked')
    with zipfile.ZipFile(os.path.join(out, name + '.zip')) as package:
        package.extractall(unpacked)
    signed = [os.path.join(unpacked, *relative.split('/')) for relative in
              (*PROGRAMS, LINE, *('simulated-board/' + name for name in BOARD_FILES if name != 'README.txt'),
               *('tracer/' + name for name in TRACER_FILES if name != 'README.txt'))]
    for file in signed + [os.path.join(out, name + '.msi')]:
        said = []
        check(verify(file, certificate, said), '%s verifies against the certificate' % os.path.basename(file))
        check(re.search(r'Message digest algorithm *: SHA256', said[0]) is not None and 'Text description: %s' % PRODUCT in said[0],
              'signed with SHA-256, described as "%s"' % PRODUCT)
    for original in (signed[1], os.path.join(out, name + '.msi')):
        tampered = original + '.tampered'
        data = bytearray(open(original, 'rb').read())
        data[len(data) // 3] ^= 0x01
        open(tampered, 'wb').write(bytes(data))
        check(not verify(tampered, certificate), 'a copy of %s with one byte changed does not' % os.path.basename(original))

    done, out = release.pack('unsigned')
    with zipfile.ZipFile(os.path.join(out, name + '.zip')) as package:
        package.extractall(os.path.join(out, 'unpacked'))
    unsigned = os.path.join(out, 'unpacked', PROGRAMS[1])
    check(done.returncode == 0 and not verify(unsigned, certificate), 'without --sign nothing is signed')

    for what, options in (('a wrong password', ['--sign', pfx, '--password-file', wrong_file]),
                          ('an unreadable certificate', ['--sign', os.path.join(keys, 'missing.pfx'),
                                                         '--password-file', password_file])):
        done, out = release.pack('refused-' + what.replace(' ', '-'), *options)
        lines = done.stderr.strip().splitlines()
        check(done.returncode == 1 and len(lines) == 1 and lines[0].startswith('package: '),
              '%s stops the release with one line (%d: %s)' % (what, done.returncode, lines))
        check(not os.path.exists(out), '%s writes nothing' % what)


def main(argv):
    if len(argv) != 5 or argv[1] not in ('install', 'upgrade', 'signing'):
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    command, source, build, work = argv[1], *(os.path.abspath(path) for path in argv[2:])
    shutil.rmtree(os.path.join(work, command), ignore_errors=True)
    os.makedirs(os.path.join(work, command))
    release = Release(source, build, os.path.join(work, command))
    if command == 'signing':
        signing_check(release)
    else:
        prefix = Prefix(build, command)
        try:
            (install_check if command == 'install' else upgrade_check)(prefix, release)
        finally:
            prefix.wine('--stop')
    print('%d failed' % len(failures) if failures else 'all passed')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
