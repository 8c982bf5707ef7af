// lwm2m-node-lib's own client, for the benchmarks: registers with a server
// COUNT times in a row (deregistering in between) and prints one line
// "registered MS" per registration, from its request to the 2.01, then
// "done". A failure prints "error TEXT" and ends with status 1.
'use strict';

const lwm2m = require('lwm2m-node-lib').client;

const host = process.argv[2] || '127.0.0.1';
const port = Number(process.argv[3] || 5683);
const count = Number(process.argv[4] || 1);

lwm2m.init({
    client: {
        lifetime: '30',
        version: '1.0',
        logLevel: process.env.LWM2M_NODE_LOG || 'FATAL',
        observe: {period: 3000},
        ipProtocol: 'udp4',
        serverProtocol: 'udp4',
        formats: [{name: 'lightweightm2m/text', value: 1541}],
        writeFormat: 'lightweightm2m/text'
    }
});

function fail(error) {
    process.stdout.write('error ' + error + '\n');
    process.exit(1);
}

function once(left) {
    if (left === 0) {
        process.stdout.write('done\n');
        process.exit(0);
    }
    const t0 = process.hrtime.bigint();
    lwm2m.register(host, port, null, 'bench-node', (error, device) => {
        if (error) return fail(error);
        const ms = Number(process.hrtime.bigint() - t0) / 1e6;
        process.stdout.write('registered ' + ms.toFixed(3) + '\n');
        lwm2m.unregister(device, (e) => (e ? fail(e) : once(left - 1)));
    });
}

lwm2m.registry.create('/3/0', (error) => (error ? fail(error) : once(count)));
