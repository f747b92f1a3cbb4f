// Senders and receivers we did not write (npm `sacn` and `dmxnet`), driven for
// the vexa bridge end-to-end test. Everything goes to the loopback only.
//
//   node peers.js sacn-show SECONDS      three sACN sources on universe 1 (see SHOW)
//   node peers.js sacn-chase SECONDS     one sACN source on universe 1 at 44 Hz: one of
//                                        slots 1-48 at 255, moving on every 100 ms
//                                        (slot 100 at 50 throughout)
//   node peers.js artnet-send SECONDS    dmxnet: ArtDmx to Port-Address 0:0:1,
//                                        slots 1-4 = 1,2,3,4, by the loopback's broadcast
//   node peers.js sacn-receive UNIVERSE SECONDS
//   node peers.js artnet-receive SECONDS dmxnet receiver of Port-Address 0:0:7
//
// The receivers print "ready" once they listen, then one line per packet:
// "packet CID|NAME|PRIORITY|OPTIONS|V1,V2,V3" (sACN) or "artdmx V1,V2,V3"
// (Art-Net), and "error TEXT" for what the library found wrong. Slot values
// are raw (0-255).
'use strict';
const { Sender, Receiver } = require('sacn');

const LOOPBACK = '127.0.0.1';
const mode = process.argv[2];

function cid(byte) {
  return Buffer.alloc(16, byte);
}

// The show on universe 1, in milliseconds from the start: sources A and B at
// priority 100 from the start (merged highest level first), C at priority
// 150 from 1500 to 3000 (it wins every slot), then B falls silent at 6500.
const SHOW = [
  { name: 'source A', cid: cid(0xa1), priority: 100, from: 0, until: Infinity, values: { 1: 100, 2: 0, 3: 50 } },
  { name: 'source B', cid: cid(0xb2), priority: 100, from: 0, until: 6500, values: { 1: 0, 2: 200, 3: 60 } },
  { name: 'source C', cid: cid(0xc3), priority: 150, from: 1500, until: 3000, values: { 1: 7, 2: 7, 3: 7 } },
];

function sacnShow(seconds) {
  const start = Date.now();
  const senders = SHOW.map((s) => {
    const sender = new Sender({ universe: 1, reuseAddr: true, iface: LOOPBACK });
    sender.on('error', (e) => console.log('error ' + e.message));
    return { s, sender };
  });
  const timer = setInterval(() => {
    const t = Date.now() - start;
    for (const { s, sender } of senders) {
      if (t < s.from || t >= s.until) continue;
      sender
        .send({ payload: s.values, sourceName: s.name, priority: s.priority, cid: s.cid, useRawDmxValues: true })
        .catch((e) => console.log('error ' + e.message));
    }
  }, 40);
  setTimeout(() => {
    clearInterval(timer);
    for (const { sender } of senders) sender.close();
  }, seconds * 1000);
}

function sacnChase(seconds) {
  const start = Date.now();
  const sender = new Sender({ universe: 1, reuseAddr: true, iface: LOOPBACK });
  sender.on('error', (e) => console.log('error ' + e.message));
  const timer = setInterval(() => {
    const step = Math.floor((Date.now() - start) / 100);
    const payload = { 100: 50 };
    payload[1 + (step % 48)] = 255;
    sender
      .send({ payload, sourceName: 'chase', priority: 100, cid: cid(0xd4), useRawDmxValues: true })
      .catch((e) => console.log('error ' + e.message));
  }, 23);
  setTimeout(() => {
    clearInterval(timer);
    sender.close();
  }, seconds * 1000);
}

function artnetSend(seconds) {
  const dmxlib = require('dmxnet');
  const dmxnet = new dmxlib.dmxnet({ log: { level: 'error' }, sName: 'npm dmxnet', lName: 'bridge test sender' });
  const sender = dmxnet.newSender({ ip: '127.255.255.255', net: 0, subnet: 0, universe: 1, base_refresh_interval: 100 });
  [1, 2, 3, 4].forEach((v, i) => sender.prepChannel(i, v));
  sender.transmit();
  setTimeout(() => {
    sender.stop();
    process.exit(0);
  }, seconds * 1000);
}

function first(values, count) {
  return values.slice(0, count).join(',');
}

function sacnReceive(universe, seconds) {
  const receiver = new Receiver({ universes: [universe], reuseAddr: true, iface: LOOPBACK });
  // After the library's own handler, which joins the group.
  receiver.socket.on('listening', () => console.log('ready'));
  receiver.on('packet', (p) => {
    const raw = p.payloadAsBuffer || Buffer.alloc(0);
    console.log(
      `packet ${p.cid.toString('hex')}|${p.sourceName}|${p.priority}|${p.options}|${first([...raw], 3)}`);
  });
  receiver.on('PacketCorruption', (e) => console.log('error corruption ' + e.message));
  receiver.on('PacketOutOfOrder', (e) => console.log('error out of order ' + e.message));
  receiver.on('error', (e) => console.log('error ' + e.message));
  setTimeout(() => receiver.close(() => process.exit(0)), seconds * 1000);
}

function artnetReceive(seconds) {
  const dmxlib = require('dmxnet');
  const dmxnet = new dmxlib.dmxnet({ log: { level: 'error' } });
  dmxnet.listener4.on('listening', () => console.log('ready'));
  const receiver = dmxnet.newReceiver({ net: 0, subnet: 0, universe: 7 });
  receiver.on('data', (data) => console.log('artdmx ' + first(data, 3)));
  setTimeout(() => process.exit(0), seconds * 1000);
}

if (mode === 'sacn-show') {
  sacnShow(Number(process.argv[3]));
} else if (mode === 'sacn-chase') {
  sacnChase(Number(process.argv[3]));
} else if (mode === 'artnet-send') {
  artnetSend(Number(process.argv[3]));
} else if (mode === 'sacn-receive') {
  sacnReceive(Number(process.argv[3]), Number(process.argv[4]));
} else if (mode === 'artnet-receive') {
  artnetReceive(Number(process.argv[3]));
} else {
  console.error('usage: node peers.js sacn-show|sacn-chase|artnet-send|sacn-receive|artnet-receive ...');
  process.exit(2);
}
