#!/usr/bin/env python3
"""smb-station: a station of the BBS on another machine of the LAN, which
reaches the fileblock's files only through an SMB share, with SMB requests
built by impacket (Debian's python3-impacket).

  smb_station.py --server HOST --port N --share NAME [--protocol smb2|smb1|smb1-32]

smb2 speaks SMB 2.1; smb1 speaks NT LM 0.12 with LOCKING_ANDX requests of
64-bit ranges, smb1-32 the same with 32-bit ranges.

Commands from standard input, one per line, each answered by one line; the
commands of foreign-station, on a file of the share:

  open <name> [batch|lease|lease:<letters>] [durable] [denyall]
                            opens the file for reading and writing, asking
                            for a batch oplock or a lease (read-write-handle,
                            or the letters of R, W, H given) and a durable
                            handle when named, sharing it with nobody when
                            denyall is named: "ok <granted>"
                            with granted one of none, level2, exclusive,
                            batch, lease:RWH (the lease's letters), plus
                            " durable" when the handle is durable
  lock <offset> <length>    one attempt: "ok" or "busy"
  lockwait <offset> <length> <ms>
                            attempts every 10 ms until ms have passed
  unlock <offset> <length>
  read <offset> <length>    "ok <hex>"
  write <offset> <hex>
  size | truncate <length> | sleep <ms>
  quit                      closes the file (sending what it kept) and ends
  die                       ends the process with SIGKILL, as a station that
                            is switched off (its machine's network stays up)

A client that caches as its grant allows (as a DOS or Windows redirector
does): with an oplock or lease that lets it cache reads, a read of bytes it
has read before is answered from its memory; with one that lets it cache
writes, a write stays in its memory until the file is closed or the server
breaks the grant. Oplock and lease breaks from the server are answered and
end the caching.

  caching on|off            (off at start)
  breaks                    "ok <n>": the breaks the server sent so far
  flush                     sends the writes kept in memory

A whole station of the BBS, on the fileblock whose files are <base>.DAT and
<base>.DIA, following the lock protocol of the dialog file:

  station <base>            the open: the open gate, a user number, the
                            station table checked (a new dialog file gets
                            its table): "ok <user number>"
  change <ref> <offset> <times> <pause ms>
                            times over: the write lock on the station table,
                            the own slot read and cleared, the update mark
                            set, the 32-bit counter at <offset> of record
                            <ref> read and written back one higher, the mark
                            cleared, the change posted to every other slot,
                            the write lock released: "ok <done> <refused>
                            <slot bytes seen, OR-ed, hex> <counter>"
  leave                     the user number released, the files closed
"""
import argparse
import os
import random
import select
import signal
import struct
import sys
import time

try:
    from impacket import smb, smb3, smb3structs as s3
    from impacket.smbconnection import SMBConnection, SessionError
    from impacket.nt_errors import STATUS_SUCCESS
except ImportError as error:  # the caller tells the test to skip
    print("err impacket: %s" % error, flush=True)
    sys.exit(3)

STATUS_LOCK_NOT_GRANTED = 0xC0000055
STATUS_FILE_LOCK_CONFLICT = 0xC0000054
STATUS_RANGE_NOT_LOCKED = 0xC000007E
STATUS_PENDING = 0x00000103
BREAK_MESSAGE_ID = 0xFFFFFFFFFFFFFFFF

USER_NR_BASE = 2147483647  # the user-number locks count down from here
MAX_USERS = 250
TABLE_MARKER = 2000
WRITE_LOCK_MS = 3072
RETRY_MS = 64


class LockBusy(Exception):
    pass


class Smb2File:
    """One open of a file through SMB 2 requests built here (impacket's own
    lock call does not build its request on Python 3)."""

    def __init__(self, client, name, ask):
        self.client = client
        self.conn = client.conn
        self.tid = client.tid
        self.granted = "none"
        self.durable = False
        self.read_cache = False
        self.write_cache = False
        self.lease_key = bytes(random.getrandbits(8) for _ in range(16))
        self.ask = ask
        contexts = []
        level = s3.SMB2_OPLOCK_LEVEL_NONE
        if "batch" in ask:
            level = s3.SMB2_OPLOCK_LEVEL_BATCH
        leases = [a for a in ask if a.startswith("lease")]
        if leases:
            letters = leases[0][6:] or "RWH"
            level = s3.SMB2_OPLOCK_LEVEL_LEASE
            lease = s3.SMB2_CREATE_REQUEST_LEASE()
            lease["LeaseKey"] = self.lease_key
            lease["LeaseState"] = sum(bit for letter, bit in (("R", s3.SMB2_LEASE_READ_CACHING),
                                                              ("W", s3.SMB2_LEASE_WRITE_CACHING),
                                                              ("H", s3.SMB2_LEASE_HANDLE_CACHING))
                                      if letter in letters)
            contexts.append((b"RqLs", lease.getData()))
        if "durable" in ask:
            contexts.append((b"DHnQ", b"\0" * 16))
        self.fid, level, contexts = self._create(name, level, contexts)
        # impacket's query and set requests look the handle up in its table.
        self.conn._Session["OpenTable"][self.fid] = {"FileID": self.fid, "TreeConnect": self.tid,
                                                     "FileName": name}
        self._grant(level, contexts)

    def _create(self, name, level, contexts):
        packet = self.conn.SMB_PACKET()
        packet["Command"] = s3.SMB2_CREATE
        packet["TreeID"] = self.tid
        create = s3.SMB2Create()
        create["SecurityFlags"] = 0
        create["RequestedOplockLevel"] = level
        create["ImpersonationLevel"] = s3.SMB2_IL_IMPERSONATION
        create["DesiredAccess"] = (s3.FILE_READ_DATA | s3.FILE_WRITE_DATA | s3.FILE_APPEND_DATA
                                   | s3.FILE_READ_ATTRIBUTES | s3.FILE_WRITE_ATTRIBUTES)
        create["FileAttributes"] = s3.FILE_ATTRIBUTE_NORMAL
        create["ShareAccess"] = 0 if "denyall" in self.ask else (
            s3.FILE_SHARE_READ | s3.FILE_SHARE_WRITE | s3.FILE_SHARE_DELETE)
        create["CreateDisposition"] = s3.FILE_OPEN
        create["CreateOptions"] = s3.FILE_NON_DIRECTORY_FILE
        encoded = name.replace("/", "\\").encode("utf-16le")
        create["NameLength"] = len(encoded)
        buffer = encoded if encoded else b"\0"
        if contexts:
            start = 64 + 56 + len(buffer)
            pad = (8 - start % 8) % 8
            buffer += b"\0" * pad
            blob = b""
            for i, (tag, data) in enumerate(contexts):
                entry = struct.pack("<LHHHHL", 0, 16, len(tag), 0, 24, len(data)) + tag
                entry += b"\0" * (24 - len(entry)) + data
                if i + 1 < len(contexts):
                    entry += b"\0" * ((8 - len(entry) % 8) % 8)
                    entry = struct.pack("<L", len(entry)) + entry[4:]
                blob += entry
            create["CreateContextsOffset"] = start + pad
            create["CreateContextsLength"] = len(blob)
            buffer += blob
        else:
            create["CreateContextsOffset"] = 0
            create["CreateContextsLength"] = 0
        create["Buffer"] = buffer
        packet["Data"] = create
        answer = self.client.request(packet)
        if answer["Status"] != STATUS_SUCCESS:
            raise SessionError(answer["Status"])
        response = s3.SMB2Create_Response(answer["Data"])
        found = {}
        raw = answer["Data"]
        offset = response["CreateContextsOffset"] - 64
        length = response["CreateContextsLength"]
        while length > 0 and 0 <= offset < len(raw):
            nxt, name_off, name_len, _, data_off, data_len = struct.unpack_from("<LHHHHL", raw, offset)
            tag = raw[offset + name_off:offset + name_off + name_len]
            found[tag] = raw[offset + data_off:offset + data_off + data_len]
            if nxt == 0:
                break
            offset += nxt
        return response["FileID"].getData(), response["OplockLevel"], found

    def _grant(self, level, contexts):
        names = {0: "none", 1: "level2", 8: "exclusive", 9: "batch"}
        if level == s3.SMB2_OPLOCK_LEVEL_LEASE and b"RqLs" in contexts:
            state = struct.unpack_from("<L", contexts[b"RqLs"], 16)[0]
            letters = "".join(c for c, bit in (("R", 1), ("W", 4), ("H", 2)) if state & bit)
            self.granted = "lease:" + (letters or "none")
            self.read_cache = bool(state & s3.SMB2_LEASE_READ_CACHING)
            self.write_cache = bool(state & s3.SMB2_LEASE_WRITE_CACHING)
        else:
            self.granted = names.get(level, "level%d" % level)
            self.read_cache = level in (1, 8, 9)
            self.write_cache = level in (8, 9)
        self.durable = b"DHnQ" in contexts

    def lock(self, offset, length, flags):
        packet = self.conn.SMB_PACKET()
        packet["Command"] = s3.SMB2_LOCK
        packet["TreeID"] = self.tid
        request = s3.SMB2Lock()
        request["FileID"] = self.fid
        request["LockCount"] = 1
        request["LockSequence"] = 0
        element = s3.SMB2_LOCK_ELEMENT()
        element["Offset"] = offset
        element["Length"] = length
        element["Flags"] = flags
        request["Locks"] = element.getData()
        packet["Data"] = request
        return self.client.request(packet)["Status"]

    def try_lock(self, offset, length):
        status = self.lock(offset, length,
                           s3.SMB2_LOCKFLAG_EXCLUSIVE_LOCK | s3.SMB2_LOCKFLAG_FAIL_IMMEDIATELY)
        if status in (STATUS_LOCK_NOT_GRANTED, STATUS_FILE_LOCK_CONFLICT):
            return False
        if status != STATUS_SUCCESS:
            raise SessionError(status)
        return True

    def unlock(self, offset, length):
        status = self.lock(offset, length, s3.SMB2_LOCKFLAG_UNLOCK)
        if status != STATUS_SUCCESS:
            raise SessionError(status)

    def read(self, offset, length):
        packet = self.conn.SMB_PACKET()
        packet["Command"] = s3.SMB2_READ
        packet["TreeID"] = self.tid
        request = s3.SMB2Read()
        request["Padding"] = 0x50
        request["FileID"] = self.fid
        request["Length"] = length
        request["Offset"] = offset
        packet["Data"] = request
        answer = self.client.request(packet)
        if answer["Status"] == 0xC0000011:  # end of file
            return b""
        if answer["Status"] != STATUS_SUCCESS:
            raise SessionError(answer["Status"])
        return s3.SMB2Read_Response(answer["Data"])["Buffer"]

    def write(self, offset, data):
        packet = self.conn.SMB_PACKET()
        packet["Command"] = s3.SMB2_WRITE
        packet["TreeID"] = self.tid
        request = s3.SMB2Write()
        request["WriteChannelInfoOffset"] = 0
        request["WriteChannelInfoLength"] = 0
        request["DataOffset"] = 0x70
        request["Length"] = len(data)
        request["Offset"] = offset
        request["FileID"] = self.fid
        request["Buffer"] = data
        packet["Data"] = request
        answer = self.client.request(packet)
        if answer["Status"] != STATUS_SUCCESS:
            raise SessionError(answer["Status"])

    def size(self):
        info = self.conn.queryInfo(self.tid, self.fid, b"", s3.SMB2_0_INFO_FILE,
                                   s3.SMB2_FILE_STANDARD_INFO)
        return struct.unpack_from("<Q", info, 8)[0]

    def truncate(self, length):
        self.conn.setInfo(self.tid, self.fid, struct.pack("<Q", length), s3.SMB2_0_INFO_FILE,
                          s3.SMB2_FILE_END_OF_FILE_INFO)

    def close(self):
        packet = self.conn.SMB_PACKET()
        packet["Command"] = s3.SMB2_CLOSE
        packet["TreeID"] = self.tid
        request = s3.SMB2Close()
        request["Flags"] = 0
        request["FileID"] = self.fid
        packet["Data"] = request
        self.client.request(packet)
        self.conn._Session["OpenTable"].pop(self.fid, None)


class Smb1File:
    """One open through SMB1 requests (NT_CREATE_ANDX, LOCKING_ANDX with
    64-bit ranges, READ_ANDX, WRITE_ANDX)."""

    def __init__(self, client, name, ask):
        self.client = client
        self.conn = client.conn
        self.tid = client.tid
        self.granted = "none"
        self.durable = False
        self.read_cache = False
        self.write_cache = False
        self.fid = self.conn.nt_create_andx(self.tid, name.replace("/", "\\"),
                                            disposition=smb.FILE_OPEN, accessMask=0x2019F)

    def _locking(self, offset, length, unlock):
        large = self.client.protocol != "smb1-32"
        command = smb.SMBCommand(smb.SMB.SMB_COM_LOCKING_ANDX)
        # No further command; the file; LARGE_FILES (64-bit ranges) or not;
        # no oplock change; no waiting inside the server; one range.
        command["Parameters"] = struct.pack("<BBHHBBLHH", 0xFF, 0, 0, self.fid,
                                            0x10 if large else 0, 0, 0, 1 if unlock else 0,
                                            0 if unlock else 1)
        pid = os.getpid() & 0xFFFF
        if large:
            command["Data"] = struct.pack("<HHLLLL", pid, 0, offset >> 32, offset & 0xFFFFFFFF,
                                          length >> 32, length & 0xFFFFFFFF)
        else:
            command["Data"] = struct.pack("<HLL", pid, offset, length)
        packet = smb.NewSMBPacket()
        packet["Tid"] = self.tid
        packet.addCommand(command)
        self.conn.sendSMB(packet)
        answer = self.conn.recvSMB()
        return answer["ErrorCode"] << 16 | answer["_reserved"] << 8 | answer["ErrorClass"]

    def try_lock(self, offset, length):
        status = self._locking(offset, length, False)
        if status in (STATUS_LOCK_NOT_GRANTED, STATUS_FILE_LOCK_CONFLICT):
            return False
        if status != STATUS_SUCCESS:
            raise SessionError(status)
        return True

    def unlock(self, offset, length):
        status = self._locking(offset, length, True)
        if status != STATUS_SUCCESS:
            raise SessionError(status)

    def read(self, offset, length):
        return self.conn.read_andx(self.tid, self.fid, offset, length)

    def write(self, offset, data):
        self.conn.write_andx(self.tid, self.fid, data, offset)

    def size(self):
        end = self.conn.query_file_info(self.tid, self.fid, smb.SMB_QUERY_FILE_STANDARD_INFO)
        return struct.unpack_from("<Q", end, 8)[0]

    def truncate(self, length):
        raise SessionError(0xC00000BB)  # not supported here

    def close(self):
        self.conn.close(self.tid, self.fid)


class Client:
    def __init__(self, server, port, share, protocol):
        dialect = s3.SMB2_DIALECT_21 if protocol == "smb2" else smb.SMB_DIALECT
        self.session = SMBConnection(server, server, sess_port=port, preferredDialect=dialect,
                                     timeout=30)
        self.session.login("", "")
        self.protocol = protocol
        self.conn = self.session.getSMBServer()
        self.tid = self.session.connectTree(share)
        self.breaks = 0
        self.files = []

    def request(self, packet):
        """Sends an SMB 2 request and answers its reply; a break that comes
        in between is answered and counted."""
        message = self.conn.sendSMB(packet)
        while True:
            answer = self.conn.recvSMB(message)
            if answer["MessageID"] == message:
                return answer

    def poll_breaks(self):
        """Takes in the breaks the server has sent meanwhile."""
        if self.protocol != "smb2":
            return
        sock = self.conn._NetBIOSSession.get_socket()
        while select.select([sock], [], [], 0)[0]:
            data = self.conn._NetBIOSSession.recv_packet(5)
            packet = s3.SMB2Packet(data.get_trailer())
            self._on_unsolicited(packet)
        pending = self.conn._Connection["OutstandingResponses"]
        if BREAK_MESSAGE_ID in pending:
            self._on_unsolicited(pending.pop(BREAK_MESSAGE_ID))

    def _on_unsolicited(self, packet):
        if packet["Command"] != s3.SMB2_OPLOCK_BREAK:
            self.conn._Connection["OutstandingResponses"][packet["MessageID"]] = packet
            return
        self.breaks += 1
        body = packet["Data"]
        for f in self.files:
            if isinstance(f, Smb2File) and (f.fid in body or f.lease_key in body):
                f.owner.end_caching()
                self._acknowledge(f, body)

    def _acknowledge(self, f, body):
        ack = self.conn.SMB_PACKET()
        ack["Command"] = s3.SMB2_OPLOCK_BREAK
        ack["TreeID"] = self.tid
        if len(body) >= 44:  # a lease break: keep nothing
            notice = s3.SMB2LeaseBreakNotification(body)
            reply = s3.SMB2LeaseBreakAcknowledgement()
            reply["LeaseKey"] = notice["LeaseKey"]
            reply["LeaseState"] = 0
        else:
            reply = s3.SMB2OplockBreakAcknowledgment()
            reply["OplockLevel"] = 0
            reply["FileID"] = f.fid
        ack["Data"] = reply
        message = self.conn.sendSMB(ack)
        self.conn._Connection["OutstandingResponses"].pop(message, None)

    def open(self, name, ask):
        kind = Smb2File if self.protocol == "smb2" else Smb1File
        f = kind(self, name, ask)
        self.files.append(f)
        return f


class CachedFile:
    """A file as a redirector sees it: the open, and what it keeps of it in
    memory while its grant allows."""

    def __init__(self, client, name, ask=()):
        self.client = client
        self.file = client.open(name, ask)
        self.file.owner = self
        self.caching = False
        self.cache = {}  # offset -> byte, what was read or written
        self.dirty = {}  # offset -> byte, writes not yet sent

    def end_caching(self):
        self.flush()
        self.file.read_cache = False
        self.file.write_cache = False
        self.cache.clear()

    def flush(self):
        runs = sorted(self.dirty.items())
        self.dirty.clear()
        start = None
        data = b""
        for offset, byte in runs + [(None, None)]:
            if start is not None and offset == start + len(data):
                data += bytes([byte])
                continue
            if start is not None:
                self.file.write(start, data)
            if offset is None:
                break
            start, data = offset, bytes([byte])

    def read(self, offset, length):
        self.client.poll_breaks()
        if self.caching and self.file.read_cache:
            wanted = range(offset, offset + length)
            if all(i in self.cache for i in wanted):
                return bytes(self.cache[i] for i in wanted)
        data = self.file.read(offset, length)
        if self.caching and self.file.read_cache:
            for i, byte in enumerate(data):
                self.cache.setdefault(offset + i, byte)
            for i in range(offset, offset + len(data)):
                if i in self.dirty:
                    data = data[:i - offset] + bytes([self.dirty[i]]) + data[i - offset + 1:]
        return data

    def write(self, offset, data):
        self.client.poll_breaks()
        if self.caching and self.file.write_cache:
            for i, byte in enumerate(data):
                self.dirty[offset + i] = byte
                self.cache[offset + i] = byte
            return
        if self.caching and self.file.read_cache:
            for i, byte in enumerate(data):
                self.cache[offset + i] = byte
        self.file.write(offset, data)

    def close(self):
        self.flush()
        self.file.close()


def lock_within(f, offset, length, ms, pause_ms):
    """Attempts until ms have passed, as the engine's lock requests do."""
    end = time.monotonic() + ms / 1000.0
    while True:
        if f.try_lock(offset, length):
            return True
        if time.monotonic() >= end:
            return False
        time.sleep(pause_ms / 1000.0)


class BbsStation:
    """The lock protocol of the dialog file, played by a station that keeps
    nothing of the fileblock in memory between two write locks."""

    def __init__(self, client, base):
        self.client = client
        self.dia = client.open(base + ".DIA", ())
        self.dat = client.open(base + ".DAT", ())
        self.user_nr = 0
        if not lock_within(self.dia, 3, 1, WRITE_LOCK_MS, RETRY_MS):
            raise LockBusy("the open gate")
        try:
            header = self.dat.read(0, 21)
            self.record_length = struct.unpack_from("<l", header, 12)[0]
            self.key_count = header[16]
            self.slot_len = (self.key_count + 1) // 8 + 1
            self.table_len = self.slot_len * (MAX_USERS + 1)
            self._claim_user_nr()
            self._check_table()
        finally:
            self.dia.unlock(3, 1)

    def _claim_user_nr(self):
        start = random.randint(1, MAX_USERS)
        n = start
        while True:
            if self.dia.try_lock(USER_NR_BASE - n, 1):
                self.user_nr = n
                return
            n = n - 1 if n > 1 else MAX_USERS
            if n == start:
                raise LockBusy("no free user number")

    def _check_table(self):
        size = self.dia.size()
        if size == 3 + self.table_len and self.dia.read(1, 2) == struct.pack("<H", TABLE_MARKER):
            return
        if size != 1:
            raise LockBusy("a journal to replay")
        # A new dialog file: its table, while no other station is in a call.
        others = (3 + self.slot_len, self.slot_len * MAX_USERS)
        if not self.dia.try_lock(*others):
            raise LockBusy("the other stations' slots")
        try:
            self._post(b"\xff" * self.slot_len, read_first=False)
        finally:
            self.dia.unlock(*others)

    def _post(self, change, read_first=True):
        """ORs the change into every other station's slot and clears the own
        one, in one write together with the marker."""
        table = bytearray(self.dia.read(3, self.table_len) if read_first else b"")
        table.extend(b"\0" * (self.table_len - len(table)))
        for n in range(1, MAX_USERS + 1):
            at = n * self.slot_len
            for i in range(self.slot_len):
                table[at + i] = 0 if n == self.user_nr else table[at + i] | change[i]
        self.dia.write(1, struct.pack("<H", TABLE_MARKER) + bytes(table))

    def change(self, ref, offset, times, pause_ms):
        done = refused = 0
        seen = bytearray(self.slot_len)
        counter = 0
        something = 1 << (self.key_count + 1)
        change = bytes((something >> (8 * i)) & 0xFF for i in range(self.slot_len))
        for _ in range(times):
            if not lock_within(self.dia, 3, self.table_len, WRITE_LOCK_MS, RETRY_MS):
                refused += 1
                continue
            try:
                own = 3 + self.user_nr * self.slot_len
                slot = self.dia.read(own, self.slot_len)
                for i, byte in enumerate(slot):
                    seen[i] |= byte
                self.dat.write(20, b"\x01")  # being changed
                at = ref * self.record_length + offset
                counter = struct.unpack("<l", self.dat.read(at, 4))[0] + 1
                self.dat.write(at, struct.pack("<l", counter))
                self.dat.write(20, b"\x00")  # saved
                self._post(change)
            finally:
                self.dia.unlock(3, self.table_len)
            done += 1
            time.sleep(pause_ms / 1000.0)
        return "ok %d %d %s %d" % (done, refused, bytes(seen).hex(), counter)

    def leave(self):
        if self.user_nr:
            self.dia.unlock(USER_NR_BASE - self.user_nr, 1)
            self.user_nr = 0
        self.dat.close()
        self.dia.close()


def status_text(error):
    code = getattr(error, "getErrorCode", lambda: 0)()
    return "err %s 0x%08x" % (type(error).__name__, code or 0)


class Session:
    def __init__(self, client):
        self.client = client
        self.file = None
        self.station = None

    def run(self, line):
        words = line.split()
        if not words:
            return "ok"
        command, args = words[0], words[1:]
        if command == "quit":
            if self.file is not None:
                self.file.close()
                self.file = None
            return None
        if command == "die":
            os.kill(os.getpid(), signal.SIGKILL)
        if command == "sleep":
            time.sleep(int(args[0]) / 1000.0)
            return "ok"
        if command == "breaks":
            self.client.poll_breaks()
            return "ok %d" % self.client.breaks
        if command == "station":
            self.station = BbsStation(self.client, args[0])
            return "ok %d" % self.station.user_nr
        if command == "change":
            return self.station.change(*(int(a) for a in args[:4]))
        if command == "leave":
            self.station.leave()
            self.station = None
            return "ok"
        if command == "open":
            if self.file is not None:
                self.file.close()
            self.file = CachedFile(self.client, args[0], args[1:])
            return "ok " + self.file.file.granted + (" durable" if self.file.file.durable else "")
        f = self.file
        if f is None:
            return "err not open"
        if command == "caching":
            f.caching = args[0] == "on"
            return "ok"
        if command == "flush":
            f.flush()
            return "ok"
        if command in ("lock", "unlock", "lockwait"):
            offset, length = int(args[0]), int(args[1])
            if command == "unlock":
                f.file.unlock(offset, length)
                return "ok"
            ms = int(args[2]) if command == "lockwait" else 0
            return "ok" if lock_within(f.file, offset, length, ms, 10) else "busy"
        if command == "read":
            return "ok " + f.read(int(args[0]), int(args[1])).hex()
        if command == "write":
            f.write(int(args[0]), bytes.fromhex(args[1]))
            return "ok"
        if command == "size":
            f.flush()
            return "ok %d" % f.file.size()
        if command == "truncate":
            f.flush()
            f.file.truncate(int(args[0]))
            return "ok"
        return "err unknown command"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--server", required=True)
    parser.add_argument("--port", type=int, default=445)
    parser.add_argument("--share", required=True)
    parser.add_argument("--protocol", choices=("smb2", "smb1", "smb1-32"), default="smb2")
    options = parser.parse_args()
    try:
        client = Client(options.server, options.port, options.share, options.protocol)
    except Exception as error:  # no server, no guest access: said on the first line
        print("err connect: %s" % error, flush=True)
        return 2
    session = Session(client)
    print("ok connected", flush=True)
    for line in sys.stdin:
        try:
            answer = session.run(line.strip())
        except LockBusy as busy:
            answer = "busy " + str(busy)
        except Exception as error:
            answer = status_text(error)
        if answer is None:
            print("ok", flush=True)
            break
        print(answer, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
