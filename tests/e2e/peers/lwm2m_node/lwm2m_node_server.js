// A third-party LwM2M server for the end-to-end tests, on the locked
// lwm2m-node-lib. Prints "listening PORT", then one line per event
// ("registered EP lt=.. b=..", "updated EP", "unregistered EP",
// "notify EP PATH VALUE") and answers commands from standard input:
//
//   read EP PATH | write EP PATH VALUE | execute EP PATH | observe EP PATH | cancel EP PATH |
//   attributes EP PATH pmin=N&pmax=N (write-attributes)
//
// each with "<command> ok [VALUE]" or "<command> error TEXT". LWM2M_NODE_LOG=DEBUG
// in the environment shows the library's own log lines.
//
// The library alone leaves gaps a real client meets: its proxy never
// acknowledges a confirmable notification, and its cancel is local only. This
// script ACKs those notifications and answers the next notification of a
// cancelled observation with a RST. It sets no unregistration handler (that
// restarts the library's lifetime check at about 1 ms); deregistrations are
// seen by wrapping the registry instead.
'use strict';

const lwm2m = require('lwm2m-node-lib').server;
const packet = require('coap-packet');
const readline = require('readline');

const port = Number(process.argv[2] || 5683);

const config = {
    port: port,
    serverProtocol: 'udp4',
    ipProtocol: 'udp4',
    lifetimeCheckInterval: 1000,
    udpWindow: 100,
    logLevel: process.env.LWM2M_NODE_LOG || 'FATAL',
    defaultType: 'Device',
    types: [],
    deviceRegistry: {type: 'memory'},
    formats: [
        {name: 'lightweightm2m/text', value: 1541},
        {name: 'application/vnd.oma.lwm2m+tlv', value: 11542},
        {name: 'application/vnd.oma.lwm2m+json', value: 11543}
    ],
    writeFormat: 'text/plain'
};

const cancelled = new Set();  // tokens (hex) of observations cancelled here

function say(line) {
    process.stdout.write(line + '\n');
}

function splitPath(path) {
    const p = path.split('/').filter((s) => s.length > 0);
    return {type: p[0], instance: p[1], resource: p[2]};
}

function observedToken(server, path) {
    for (const [token, request] of Object.entries(server._proxiedRequests)) {
        const segments = request.packet.options
            .filter((o) => o.name === 'Uri-Path')
            .map((o) => o.value.toString());
        if ('/' + segments.join('/') === path) return token;
    }
    return null;
}

function watchNotifications(server) {
    const sock = server._sock;
    sock.on('message', (msg, rsinfo) => {
        let p;
        try {
            p = packet.parse(msg);
        } catch (e) {
            return;
        }
        if (p.code[0] === '0' || (!p.confirmable && !cancelled.has(p.token.toString('hex')))) return;
        const token = p.token.toString('hex');
        const reply = packet.generate({messageId: p.messageId, code: '0.00', ack: !cancelled.has(token),
                                       reset: cancelled.has(token)});
        sock.send(reply, 0, reply.length, rsinfo.port, rsinfo.address);
        if (cancelled.has(token)) {
            cancelled.delete(token);
            delete server._proxiedRequests[token];
        }
    });
}

function deviceOf(ep, done) {
    lwm2m.getDevice(ep, (error, device) => {
        if (error || !device) {
            done(new Error('no device ' + ep));
        } else {
            done(null, device);
        }
    });
}

function run(serverInfo, words, rest) {
    const [cmd, ep, path] = words;
    const r = splitPath(path || '');
    const answer = (error, value) => {
        if (error) {
            say(cmd + ' error ' + (error.name || error.message || String(error)) + ' ' + (error.message || ''));
        } else {
            say(cmd + ' ok' + (value === undefined || value === null ? '' : ' ' + value));
        }
    };
    deviceOf(ep, (error, device) => {
        if (error) return answer(error);
        if (cmd === 'read') {
            lwm2m.read(device.id, r.type, r.instance, r.resource, answer);
        } else if (cmd === 'write') {
            lwm2m.write(device.id, r.type, r.instance, r.resource, rest, (e) => answer(e));
        } else if (cmd === 'execute') {
            lwm2m.execute(device.id, r.type, r.instance, r.resource, rest || null, (e) => answer(e));
        } else if (cmd === 'observe') {
            const notify = (value) => say('notify ' + ep + ' ' + path + ' ' + value);
            lwm2m.observe(device.id, r.type, r.instance, r.resource, notify, answer);
        } else if (cmd === 'attributes') {
            const attributes = {};
            for (const pair of rest.split('&').filter((p) => p.length > 0)) {
                const [key, value] = pair.split('=');
                attributes[key] = value;
            }
            lwm2m.writeAttributes(device.id, r.type, r.instance, r.resource, attributes, (e) => answer(e));
        } else if (cmd === 'cancel') {
            const token = observedToken(serverInfo.server, path);
            if (token) cancelled.add(token);
            lwm2m.cancelObserver(device.id, r.type, r.instance, r.resource, (e) => answer(e));
        } else {
            answer(new Error('unknown command'));
        }
    });
}

lwm2m.start(config, (error, serverInfo) => {
    if (error) {
        say('error ' + error);
        process.exit(1);
    }
    const registry = lwm2m.getRegistry();
    const unregister = registry.unregister;
    registry.unregister = (id, callback) => {
        unregister(id, (e, device) => {
            if (!e && device) say('unregistered ' + device.name);
            callback(e, device);
        });
    };
    lwm2m.setHandler(serverInfo, 'registration', (ep, lt, version, binding, payload, callback) => {
        say('registered ' + ep + ' lt=' + lt + ' b=' + binding + ' lwm2m=' + version + ' links=' + payload);
        callback();
    });
    lwm2m.setHandler(serverInfo, 'updateRegistration', (device, payload, callback) => {
        say('updated ' + device.name + ' lt=' + device.lifetime);
        callback();
    });
    watchNotifications(serverInfo.server);
    say('listening ' + port);
    const input = readline.createInterface({input: process.stdin});
    input.on('line', (line) => {
        const words = line.trim().split(/\s+/);
        if (words[0] === 'quit') process.exit(0);
        const rest = words.length > 3 ? line.trim().split(/\s+/).slice(3).join(' ') : '';
        if (words.length >= 3) run(serverInfo, words, rest);
    });
    input.on('close', () => process.exit(0));
});
