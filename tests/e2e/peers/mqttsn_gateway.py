#!/usr/bin/env python3
"""MQTT-SN 1.2 gateway for the tests: UDP on a loopback port, one MQTT 3.1.1
connection per client to a broker (with the client's will), predefined topic
ids from the command line, REGISTER before the first PUBLISH of a new topic,
messages for sleeping clients held until a PINGREQ with the client id.

A control channel (TCP, one command a line, one answer line) lets a test
inject silence, return codes and a gateway DISCONNECT, and dump what came in:
  silence 1|0            drop (1) or answer (0) client packets
  rc TYPE CODE           the next answer of MQTT-SN type TYPE carries CODE
  disconnect             a DISCONNECT to every client
  dump                   received packets, hex, space separated
  ping                   "ok"
Single-threaded: every socket is served from one select loop.
"""
import argparse
import select
import socket
import struct
import sys

CONNECT, CONNACK, WILLTOPICREQ, WILLTOPIC, WILLMSGREQ, WILLMSG = 0x04, 0x05, 0x06, 0x07, 0x08, 0x09
REGISTER, REGACK, PUBLISH, PUBACK, PUBCOMP, PUBREC, PUBREL = 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10
SUBSCRIBE, SUBACK, UNSUBSCRIBE, UNSUBACK, PINGREQ, PINGRESP, DISCONNECT = 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18
WILLTOPICUPD, WILLTOPICRESP, WILLMSGUPD, WILLMSGRESP = 0x1A, 0x1B, 0x1C, 0x1D


def sn_packet(ptype, body=b""):
    n = len(body) + 2
    if n < 256:
        return bytes([n, ptype]) + body
    return b"\x01" + struct.pack(">H", n + 2) + bytes([ptype]) + body


def sn_parse(data):
    if not data:
        return None
    if data[0] == 1:
        if len(data) < 4:
            return None
        total, hl = struct.unpack(">H", data[1:3])[0], 3
    else:
        total, hl = data[0], 1
    if total != len(data) or total < hl + 1:
        return None
    return data[hl], data[hl + 1:]


# ---- broker side: a small MQTT 3.1.1 client ----
def mqtt_str(s):
    return struct.pack(">H", len(s)) + s


def mqtt_packet(first, body):
    n, rl = len(body), b""
    while True:
        b = n % 128
        n //= 128
        rl += bytes([b | (0x80 if n else 0)])
        if not n:
            break
    return bytes([first]) + rl + body


def mqtt_take(buf):
    """(first byte, body, rest) of the first whole packet, or None."""
    mult, value, i = 1, 0, 1
    while True:
        if i >= len(buf):
            return None
        value += (buf[i] & 0x7F) * mult
        mult *= 128
        i += 1
        if not buf[i - 1] & 0x80:
            break
    if len(buf) < i + value:
        return None
    return buf[0], buf[i:i + value], buf[i + value:]


class Client:
    def __init__(self, addr):
        self.addr = addr
        self.client_id = b""
        self.broker = None
        self.bbuf = b""
        self.will = None  # (flags, topic) while CONNECT waits
        self.will_msg = b""
        self.connect_flags = 0
        self.duration = 0
        self.topics = {}  # id -> name
        self.asleep = False
        self.held = []
        self.pending_reg = {}  # msg id -> datagram to send after REGACK
        self.next_msg = 1


class Gateway:
    def __init__(self, args):
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(("127.0.0.1", args.port))
        self.ctl = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.ctl.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.ctl.bind(("127.0.0.1", args.control))
        self.ctl.listen(4)
        self.broker_port = args.broker
        self.predefined = {}
        for p in args.predefined or []:
            k, v = p.split("=", 1)
            self.predefined[int(k)] = v.encode()
        self.clients = {}
        self.controls = {}
        self.silent = False
        self.rc = {}
        self.received = []
        self.next_topic = 1

    # ---- helpers ----
    def send(self, c, ptype, body=b""):
        code = self.rc.pop(ptype, None)
        if code is not None and body:
            body = body[:-1] + bytes([code])
        self.udp.sendto(sn_packet(ptype, body), c.addr)

    def topic_id(self, c, name):
        for k, v in self.predefined.items():
            if v == name:
                return k, 1
        for k, v in c.topics.items():
            if v == name:
                return k, 0
        tid = self.next_topic
        self.next_topic += 1
        c.topics[tid] = name
        return tid, None  # new: to be registered

    def broker_connect(self, c):
        s = socket.create_connection(("127.0.0.1", self.broker_port), timeout=5)
        flags = 0x02 if c.connect_flags & 0x04 else 0
        payload = mqtt_str(c.client_id or b"sn-anon")
        if c.will:
            wflags, wtopic = c.will
            qos = (wflags >> 5) & 3
            flags |= 0x04 | ((qos if qos < 3 else 0) << 3) | (0x20 if wflags & 0x10 else 0)
            payload += mqtt_str(wtopic) + mqtt_str(c.will_msg)
        body = mqtt_str(b"MQTT") + bytes([4, flags]) + struct.pack(">H", max(c.duration, 60)) + payload
        s.sendall(mqtt_packet(0x10, body))
        buf = b""
        while mqtt_take(buf) is None:
            d = s.recv(4096)
            if not d:
                raise OSError("broker closed")
            buf += d
        first, body, rest = mqtt_take(buf)
        s.settimeout(None)
        c.broker, c.bbuf = s, rest
        return body[1] if len(body) > 1 else 0

    def broker_close(self, c, clean=True):
        if c.broker:
            try:
                if clean:
                    c.broker.sendall(b"\xe0\x00")
                c.broker.close()
            except OSError:
                pass
            c.broker = None

    def to_client(self, c, topic, payload, qos):
        tid, kind = self.topic_id(c, topic)
        if kind is None and len(topic) == 2:
            tid, kind = (topic[0] << 8) | topic[1], 2
            del c.topics[self.next_topic - 1]
        flags = ((min(qos, 1)) << 5) | (kind if kind is not None else 0)
        msg = c.next_msg
        c.next_msg = c.next_msg % 65535 + 1
        pub = sn_packet(PUBLISH, bytes([flags]) + struct.pack(">HH", tid, msg) + payload)
        if kind is None:
            rmsg = c.next_msg
            c.next_msg = c.next_msg % 65535 + 1
            reg = sn_packet(REGISTER, struct.pack(">HH", tid, rmsg) + topic)
            c.pending_reg[rmsg] = pub
            self.deliver(c, reg)
        else:
            self.deliver(c, pub)

    def deliver(self, c, datagram):
        if c.asleep:
            c.held.append(datagram)
        else:
            self.udp.sendto(datagram, c.addr)

    # ---- client packets ----
    def on_datagram(self, data, addr):
        self.received.append(data.hex())
        if self.silent:
            return
        parsed = sn_parse(data)
        if parsed is None:
            return
        ptype, b = parsed
        c = self.clients.get(addr)
        if c is None:
            c = self.clients[addr] = Client(addr)
        if ptype == CONNECT and len(b) >= 4:
            c.connect_flags, c.duration, c.client_id = b[0], struct.unpack(">H", b[2:4])[0], bytes(b[4:])
            c.asleep = False
            if c.broker:  # a return from sleep keeps its broker session
                self.send(c, CONNACK, b"\x00")
                return
            if b[0] & 0x08:
                c.will = (0, b"")
                self.send(c, WILLTOPICREQ)
            else:
                c.will = None
                self.finish_connect(c)
        elif ptype == WILLTOPIC:
            c.will = (b[0], bytes(b[1:])) if b else None
            self.send(c, WILLMSGREQ)
        elif ptype == WILLMSG:
            c.will_msg = bytes(b)
            self.finish_connect(c)
        elif ptype == REGISTER and len(b) >= 4:
            msg, name = b[2:4], bytes(b[4:])
            tid, _ = self.topic_id(c, name)
            self.send(c, REGACK, struct.pack(">H", tid) + msg + b"\x00")
        elif ptype == REGACK and len(b) == 5:
            pub = c.pending_reg.pop(struct.unpack(">H", b[2:4])[0], None)
            if pub:
                self.deliver(c, pub)
        elif ptype == PUBLISH and len(b) >= 5:
            self.on_publish(c, b)
        elif ptype == PUBREL and len(b) == 2:
            self.send(c, PUBCOMP, bytes(b))
        elif ptype == SUBSCRIBE and len(b) >= 3:
            self.on_subscribe(c, b, True)
        elif ptype == UNSUBSCRIBE and len(b) >= 3:
            self.on_subscribe(c, b, False)
        elif ptype == PINGREQ:
            if b and c.asleep:
                for d in c.held:
                    self.udp.sendto(d, c.addr)
                c.held = []
            self.send(c, PINGRESP)
        elif ptype == DISCONNECT:
            if len(b) == 2:
                c.asleep = True
                self.send(c, DISCONNECT)
            else:
                self.send(c, DISCONNECT)
                self.broker_close(c)
                del self.clients[addr]
        elif ptype == WILLTOPICUPD:
            c.will = (b[0], bytes(b[1:])) if b else None
            self.send(c, WILLTOPICRESP, b"\x00")
        elif ptype == WILLMSGUPD:
            c.will_msg = bytes(b)
            self.send(c, WILLMSGRESP, b"\x00")

    def finish_connect(self, c):
        try:
            code = self.broker_connect(c)
        except OSError:
            code = 0x01  # congestion
        self.send(c, CONNACK, bytes([0 if code == 0 else 0x01]))

    def topic_name(self, c, kind, tid):
        if kind == 1:
            return self.predefined.get(tid)
        if kind == 2:
            return bytes([tid >> 8, tid & 0xFF])
        return c.topics.get(tid)

    def on_publish(self, c, b):
        flags, tid, msg = b[0], struct.unpack(">H", b[1:3])[0], b[3:5]
        qos, kind, payload = (flags >> 5) & 3, flags & 3, bytes(b[5:])
        name = self.topic_name(c, kind, tid)
        if qos == 3 and not c.broker:  # QoS -1: no connection of its own
            c.client_id = b"sn-qosm1-%d" % c.addr[1]
            try:
                self.broker_connect(c)
            except OSError:
                return
        if name is None or not c.broker:
            if qos in (1, 2):
                self.send(c, PUBACK, struct.pack(">H", tid) + msg + b"\x02")  # invalid topic id
            return
        bq = 1 if qos in (1, 2) else 0
        body = mqtt_str(name) + (b"\x00\x01" if bq else b"") + payload
        c.broker.sendall(mqtt_packet(0x30 | (bq << 1) | (flags & 0x10 and 1), body))
        if qos == 1:
            self.send(c, PUBACK, struct.pack(">H", tid) + msg + b"\x00")
        elif qos == 2:
            self.send(c, PUBREC, bytes(msg))

    def on_subscribe(self, c, b, sub):
        flags, msg = b[0], bytes(b[1:3])
        kind = flags & 3
        if kind == 0:
            name, tid = bytes(b[3:]), 0
            if b"#" not in name and b"+" not in name:
                tid, k = self.topic_id(c, name)
        else:
            tid = struct.unpack(">H", b[3:5])[0] if len(b) >= 5 else 0
            name = self.topic_name(c, kind, tid)
        qos = min((flags >> 5) & 3, 1)
        if c.broker and name:
            pid = b"\x00\x02"
            if sub:
                c.broker.sendall(mqtt_packet(0x82, pid + mqtt_str(name) + bytes([qos])))
            else:
                c.broker.sendall(mqtt_packet(0xA2, pid + mqtt_str(name)))
        if sub:
            self.send(c, SUBACK, bytes([qos << 5]) + struct.pack(">H", tid) + msg + b"\x00")
        else:
            self.send(c, UNSUBACK, msg)

    # ---- broker packets ----
    def on_broker(self, c):
        try:
            d = c.broker.recv(65536)
        except OSError:
            d = b""
        if not d:
            self.broker_close(c, clean=False)
            return
        c.bbuf += d
        while True:
            t = mqtt_take(c.bbuf)
            if t is None:
                return
            first, body, c.bbuf = t
            if first >> 4 == 3:
                qos = (first >> 1) & 3
                n = struct.unpack(">H", body[:2])[0]
                topic = body[2:2 + n]
                rest = body[2 + n:]
                if qos:
                    pid, rest = rest[:2], rest[2:]
                    c.broker.sendall(mqtt_packet(0x40 if qos == 1 else 0x50, pid))
                self.to_client(c, topic, rest, qos)
            elif first >> 4 == 6:  # PUBREL
                c.broker.sendall(mqtt_packet(0x70, body[:2]))

    # ---- control ----
    def on_control(self, s):
        try:
            d = s.recv(4096)
        except OSError:
            d = b""
        if not d:
            s.close()
            del self.controls[s]
            return
        self.controls[s] += d
        while b"\n" in self.controls[s]:
            line, self.controls[s] = self.controls[s].split(b"\n", 1)
            s.sendall((self.command(line.decode().split()) + "\n").encode())

    def command(self, w):
        if not w:
            return "error"
        if w[0] == "silence":
            self.silent = w[1] == "1"
        elif w[0] == "rc":
            self.rc[int(w[1], 0)] = int(w[2], 0)
        elif w[0] == "disconnect":
            for c in list(self.clients.values()):
                self.udp.sendto(sn_packet(DISCONNECT), c.addr)
        elif w[0] == "dump":
            return " ".join(self.received)
        elif w[0] != "ping":
            return "error"
        return "ok"

    def run(self):
        while True:
            socks = [self.udp, self.ctl] + list(self.controls)
            socks += [c.broker for c in self.clients.values() if c.broker]
            ready, _, _ = select.select(socks, [], [], 1.0)
            for s in ready:
                if s is self.udp:
                    data, addr = self.udp.recvfrom(65535)
                    self.on_datagram(data, addr)
                elif s is self.ctl:
                    conn, _ = self.ctl.accept()
                    self.controls[conn] = b""
                elif s in self.controls:
                    self.on_control(s)
                else:
                    for c in list(self.clients.values()):
                        if c.broker is s:
                            self.on_broker(c)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--control", type=int, required=True)
    ap.add_argument("--broker", type=int, required=True)
    ap.add_argument("--predefined", action="append", help="ID=topic")
    Gateway(ap.parse_args()).run()


if __name__ == "__main__":
    sys.exit(main())
