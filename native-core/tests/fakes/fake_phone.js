// A fake phone for the relay tests, written apart from the desktop's C++
// envelope code on node:crypto: it reads the pairing link, seals and opens
// relay envelopes and exchanges them with the relay service.
//
// Run as `node fake_phone.js INPUT` where INPUT is a JSON file {"op", ...};
// prints one JSON value:
//   seal    {key, channel, sender, id, message, nonce_hex?} -> the envelope
//   open    {key, channel, sender, envelope} -> {"message"} or {"error"}
//   link    {link} -> the link object decoded from "tesmora://pair#..."
//   send    {link, ca, path, key?, data?, id?} -> {"id", "status"}: a sealed
//           request posted to the relay with the phone's token
//   receive {link, ca, id, wait_ms} -> {"reply", "envelope"} once the reply
//           to `id` is at the relay (then removed there), else {"missing"}
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const https = require('node:https');

// The first 16 bytes of the associated data, the same on both sides.
const FORMAT_LABEL = 'tesmorarelay-v1:';
const LINK_PREFIX = 'tesmora://pair#';

function keyBytes(hex) {
  if (!/^[0-9a-fA-F]{64}$/.test(hex)) throw new Error('bad key');
  return Buffer.from(hex, 'hex');
}

function associatedData(channel, sender, id) {
  return Buffer.from(FORMAT_LABEL + channel + ':' + sender + ':' + id, 'utf8');
}

function seal({ key, channel, sender, id, message, nonce_hex }) {
  const nonce = nonce_hex ? Buffer.from(nonce_hex, 'hex') : crypto.randomBytes(12);
  const cipher = crypto.createCipheriv('aes-256-gcm', keyBytes(key), nonce);
  cipher.setAAD(associatedData(channel, sender, id));
  const body = Buffer.concat([cipher.update(JSON.stringify(message), 'utf8'), cipher.final(), cipher.getAuthTag()]);
  return { ciphertext: body.toString('base64'), id, nonce: nonce.toString('base64'), v: 1 };
}

function open({ key, channel, sender, envelope }) {
  if (envelope.v !== 1) return { error: 'version' };
  const nonce = Buffer.from(envelope.nonce, 'base64');
  const sealed = Buffer.from(envelope.ciphertext, 'base64');
  if (nonce.length !== 12 || sealed.length < 16) return { error: 'length' };
  const decipher = crypto.createDecipheriv('aes-256-gcm', keyBytes(key), nonce);
  decipher.setAAD(associatedData(channel, sender, typeof envelope.id === 'string' ? envelope.id : ''));
  decipher.setAuthTag(sealed.subarray(sealed.length - 16));
  try {
    const plain = Buffer.concat([decipher.update(sealed.subarray(0, sealed.length - 16)), decipher.final()]);
    return { message: JSON.parse(plain.toString('utf8')) };
  } catch (e) {
    return { error: 'tag' };
  }
}

function decodeLink(link) {
  if (!link.startsWith(LINK_PREFIX)) throw new Error('not a pairing link');
  const text = link.slice(LINK_PREFIX.length);
  if (!/^[A-Za-z0-9_-]*$/.test(text)) throw new Error('not base64url without padding');
  return JSON.parse(Buffer.from(text, 'base64url').toString('utf8'));
}

function request(ca, method, url, token, body) {
  return new Promise((resolve, reject) => {
    const req = https.request(url, {
      method,
      ca: fs.readFileSync(ca),
      headers: Object.assign({ Authorization: 'Bearer ' + token },
        body === undefined ? {} : { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) }),
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString('utf8') }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

async function send(input) {
  const link = decodeLink(input.link);
  const id = input.id || crypto.randomBytes(32).toString('hex');
  const message = { path: input.path };
  if (input.key !== undefined) message.key = input.key;
  if (input.data !== undefined) message.data = input.data;
  const envelope = seal({ key: link.send_key, channel: link.channel, sender: 'phone', id, message });
  const url = link.relay + '/v1/channels/' + link.channel + '/messages';
  const answer = await request(input.ca, 'POST', url, link.token, JSON.stringify(envelope));
  return { id, status: answer.status };
}

async function receive(input) {
  const link = decodeLink(input.link);
  const url = link.relay + '/v1/channels/' + link.channel + '/messages';
  const deadline = Date.now() + (input.wait_ms || 0);
  for (;;) {
    const answer = await request(input.ca, 'GET', url, link.token);
    const found = JSON.parse(answer.body).messages.find((m) => m.id === input.id);
    if (found) {
      const opened = open({ key: link.receive_key, channel: link.channel, sender: 'desktop', envelope: found });
      await request(input.ca, 'DELETE', url + '/' + input.id, link.token);
      return { reply: opened.message, error: opened.error, envelope: found };
    }
    if (Date.now() >= deadline) return { missing: true };
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function main() {
  const input = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
  let out;
  switch (input.op) {
    case 'seal': out = seal(input); break;
    case 'open': out = open(input); break;
    case 'link': out = decodeLink(input.link); break;
    case 'send': out = await send(input); break;
    case 'receive': out = await receive(input); break;
    default: throw new Error('unknown op ' + input.op);
  }
  process.stdout.write(JSON.stringify(out));
}

main().catch((e) => { process.stderr.write(String(e && e.stack || e) + '\n'); process.exit(1); });
