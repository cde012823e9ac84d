"""ELF core files of a stopped target, in the host library's dump format (host/dump/core_dump.h):
plain `gdb-multiarch app.elf core` opens them, and rimu-view --core and rimu-gdbserver --core
read the program's identity and every thread's name and registers from the "RIMU" notes."""

import errno
import hashlib
import os
import struct

from . import cortex_m, registers

# Host register numbers (host/cortex_m/host_registers.json): r0-r15 and xpsr, s0-s31, fpscr,
# then the six system registers the thread record keeps.
XPSR, S0, FPSCR, MSP = (registers.BY_NAME[n] for n in ("xpsr", "s0", "fpscr", "msp"))
REGISTER_COUNT = len(registers.HOST_REGISTERS)

NOTE_PRSTATUS, NOTE_ARM_VFP, NOTE_TDESC = 1, 0x400, 0xFF000000
NOTE_RIMU_IDENTITY, NOTE_RIMU_THREAD = 0x524D0001, 0x524D0002
NOTE_GNU_BUILD_ID = 3
IDENTITY_BUILD_ID, IDENTITY_SECTIONS_SHA256 = 1, 2
PRSTATUS_SIZE, PRSTATUS_PID, PRSTATUS_REGISTERS = 148, 24, 72
ARM_VFP_SIZE, ARM_VFP_FPSCR = 260, 256
ELF_HEADER, PROGRAM_HEADER, SECTION_HEADER = 52, 32, 40
SHF_WRITE, SHF_ALLOC, SHT_NOTE, SHT_NOBITS, PT_LOAD, PT_NOTE, PF_W, PF_R = 1, 2, 7, 8, 1, 4, 2, 4
READ_CHUNK, READ_GRAIN = 0x800, 4


class DumpError(Exception):
    """One line that says why the dump was not written."""


class Program:
    """What a dump needs from the program's ELF: its flags, RAM regions and identity."""

    def __init__(self, path):
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError as e:
            raise DumpError("cannot read %s: %s" % (path, e.strerror))
        if len(data) < ELF_HEADER or data[:4] != b"\x7fELF" or data[4] != 1 or data[5] != 1:
            raise DumpError("%s is no 32-bit little-endian ELF" % path)
        (machine,) = struct.unpack_from("<H", data, 18)
        if machine != 40:
            raise DumpError("%s is not an ARM program" % path)
        phoff, shoff, self.flags = struct.unpack_from("<III", data, 28)
        phnum, _, shnum = struct.unpack_from("<HHH", data, 44)
        self.sections, self.segments = [], []
        for i in range(shnum):
            at = shoff + i * SECTION_HEADER
            if at + SECTION_HEADER > len(data):
                raise DumpError("%s is truncated: its section headers run past the end" % path)
            _, kind, flags, address, offset, size = struct.unpack_from("<IIIIII", data, at)
            self.sections.append((kind, flags, address, offset, size))
        for i in range(phnum):
            at = phoff + i * PROGRAM_HEADER
            if at + PROGRAM_HEADER > len(data):
                raise DumpError("%s is truncated: its program headers run past the end" % path)
            kind, offset, address, _, file_size, memory_size, flags, _ = \
                struct.unpack_from("<IIIIIIII", data, at)
            self.segments.append((kind, offset, address, file_size, memory_size, flags))
        self.ram = merge([(a, s) for kind, flags, a, _, s in self.sections
                          if flags & (SHF_WRITE | SHF_ALLOC) == SHF_WRITE | SHF_ALLOC] +
                         [(a, m) for kind, _, a, _, m, flags in self.segments
                          if kind == PT_LOAD and flags & PF_W])
        self.identity = self._identity(path, data)

    def _identity(self, path, data):
        for kind, _, _, offset, size in self.sections:
            if kind == SHT_NOTE:
                for name, note_type, desc in _notes(data[offset:offset + size]):
                    if name == b"GNU" and note_type == NOTE_GNU_BUILD_ID and desc:
                        return IDENTITY_BUILD_ID, desc
        digest = hashlib.sha256()
        for kind, flags, address, offset, size in self.sections:
            if not flags & SHF_ALLOC or kind == SHT_NOBITS or size == 0:
                continue
            if offset + size > len(data):
                raise DumpError("%s is truncated: a section runs past the end" % path)
            digest.update(struct.pack("<II", address, size))
            digest.update(data[offset:offset + size])
        return IDENTITY_SECTIONS_SHA256, digest.digest()

    def identity_text(self):
        kind, value = self.identity
        return ("build id " if kind == IDENTITY_BUILD_ID else "sections sha256 ") + value.hex()


def _notes(data):
    at = 0
    while at + 12 <= len(data):
        name_size, desc_size, kind = struct.unpack_from("<III", data, at)
        name_at = at + 12
        desc_at = name_at + (name_size + 3) // 4 * 4
        yield data[name_at:name_at + max(name_size - 1, 0)], kind, data[desc_at:desc_at + desc_size]
        at = desc_at + (desc_size + 3) // 4 * 4


def merge(regions):
    """Sorted regions, those that overlap or touch merged; empty ones left out."""
    out = []
    for address, size in sorted(r for r in regions if r[1] > 0):
        if out and address <= out[-1][0] + out[-1][1]:
            out[-1] = (out[-1][0], max(out[-1][0] + out[-1][1], address + size) - out[-1][0])
        else:
            out.append((address, size))
    return out


def parse_region(text):
    """"ADDRESS:SIZE" (decimal or 0x) as (address, size), or DumpError."""
    address, colon, size = text.partition(":")
    try:
        if not colon or address[:1] in "+- " or size[:1] in "+- ":
            raise ValueError
        address, size = int(address, 0), int(size, 0)
    except ValueError:
        raise DumpError('bad region "%s": expected ADDRESS:SIZE, such as 0x20000000:0x1000'
                        % text)
    if size == 0 or address > 0xFFFFFFFF or size > 0x100000000 - address:
        raise DumpError('bad region "%s": it must hold at least one byte and end inside the '
                        '32-bit address space' % text)
    return address, size


def _note(name, kind, desc):
    name = name + b"\0"
    pad = lambda b: b + b"\0" * (-len(b) % 4)  # noqa: E731
    return struct.pack("<III", len(name), len(desc), kind) + pad(name) + pad(desc)


def _thread_notes(thread_id, name, registers, cpu, float_core, signal=5):
    """NT_PRSTATUS, NT_ARM_VFP (on a core with floating-point registers: for the CPU and a
    thread with any of them) and the thread record of one thread; registers: {host register
    number: value}."""
    value = lambda n: registers.get(n) or 0  # noqa: E731
    status = bytearray(PRSTATUS_SIZE)
    struct.pack_into("<I", status, 0, signal)
    struct.pack_into("<H", status, 12, signal)
    struct.pack_into("<I", status, PRSTATUS_PID, thread_id)
    struct.pack_into("<17I", status, PRSTATUS_REGISTERS, *[value(n) for n in range(XPSR + 1)])
    out = _note(b"CORE", NOTE_PRSTATUS, bytes(status))
    if float_core and (cpu or any(n in registers for n in range(S0, FPSCR + 1))):
        vfp = bytearray(ARM_VFP_SIZE)
        struct.pack_into("<32I", vfp, 0, *[value(S0 + s) for s in range(32)])
        struct.pack_into("<I", vfp, ARM_VFP_FPSCR, value(FPSCR))
        out += _note(b"LINUX", NOTE_ARM_VFP, bytes(vfp))
    known = sum(1 << n for n in registers)
    record = struct.pack("<III", thread_id, known & 0xFFFFFFFF, known >> 32)
    record += struct.pack("<6I", *[value(n) for n in range(MSP, REGISTER_COUNT)])
    return out + _note(b"RIMU", NOTE_RIMU_THREAD, record + name.encode())


def read_regions(read, regions):
    """(pieces [(address, bytes)], missing [(address, size)]) of regions read through read
    (address, size) -> bytes, which raises OSError-like errors for memory it cannot read: in
    pieces of 2 KiB, a failing piece split in halves down to words."""
    pieces, missing = [], []

    def keep(address, data):
        if pieces and pieces[-1][0] + len(pieces[-1][1]) == address:
            pieces[-1] = (pieces[-1][0], pieces[-1][1] + data)
        else:
            pieces.append((address, data))

    def readable(address, size):
        try:
            read(address, size)
            return True
        except DumpError:
            raise
        except Exception:
            return False

    def read_or_split(address, size):
        try:
            keep(address, read(address, size))
            return
        except DumpError:
            raise
        except Exception:
            pass
        if size <= READ_GRAIN or (not readable(address, READ_GRAIN) and
                                  not readable(address + size - READ_GRAIN, READ_GRAIN)):
            if missing and missing[-1][0] + missing[-1][1] == address:
                missing[-1] = (missing[-1][0], missing[-1][1] + size)
            else:
                missing.append((address, size))
            return
        half = max(READ_GRAIN, size // 2 // READ_GRAIN * READ_GRAIN)
        read_or_split(address, half)
        read_or_split(address + half, size - half)

    for address, size in regions:
        for done in range(0, size, READ_CHUNK):
            read_or_split(address + done, min(READ_CHUNK, size - done))
    return pieces, missing


def core_bytes(program, pieces, threads):
    """The whole core file: threads [(id, name, {register: value}, is the CPU)], CPU first.
    The core has floating-point registers when the CPU's thread has any (its stub's
    description gave them): else the dump has no VFP notes and no VFP registers."""
    float_core = any(n in threads[0][2] for n in range(S0, FPSCR + 1)) if threads else True
    notes = _note(b"GDB", NOTE_TDESC, cortex_m.target_description(float_core).encode())
    kind, identity = program.identity
    notes += _note(b"RIMU", NOTE_RIMU_IDENTITY, struct.pack("<I", kind) + identity)
    for thread_id, name, registers, cpu in threads:
        notes += _thread_notes(thread_id, name, registers, cpu, float_core)
    count = 1 + len(pieces)
    notes_at = ELF_HEADER + count * PROGRAM_HEADER
    data_at = (notes_at + len(notes) + 3) & ~3
    header = b"\x7fELF\x01\x01\x01\x61" + b"\0" * 8
    header += struct.pack("<HHIIIIIHHHHHH", 4, 40, 1, 0, ELF_HEADER, 0, program.flags,
                          ELF_HEADER, PROGRAM_HEADER, count, SECTION_HEADER, 0, 0)
    headers = struct.pack("<8I", PT_NOTE, notes_at, 0, 0, len(notes), len(notes), PF_R, 4)
    body = b""
    for address, data in pieces:
        headers += struct.pack("<8I", PT_LOAD, data_at, address, address, len(data), len(data),
                               PF_R | PF_W, 4)
        data_at = (data_at + len(data) + 3) & ~3
    out = bytearray(header + headers + notes)
    for _, data in pieces:
        out += b"\0" * (-len(out) % 4)
        out += data
    return bytes(out)


def publish(path, data, overwrite):
    """Writes data beside path and moves it into place; an existing path is kept unless
    overwrite. DumpError with one line on failure."""
    folder, base = os.path.split(path)
    temporary = os.path.join(folder, ".%s.%d.tmp" % (base, os.getpid()))
    try:
        fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
    except OSError as e:
        raise DumpError("cannot write the dump %s: %s" % (path, e.strerror))
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        if overwrite:
            os.replace(temporary, path)
        else:
            os.link(temporary, path)
    except OSError as e:
        if e.errno == errno.EEXIST:
            raise DumpError("%s already exists: not overwritten (--force replaces it)" % path)
        raise DumpError("cannot write the dump %s: %s" % (path, e.strerror))
    finally:
        if os.path.lexists(temporary):
            os.unlink(temporary)
