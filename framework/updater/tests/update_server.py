#!/usr/bin/env python3
"""A small HTTPS server for the updater's tests. It answers from a table of routes, logs every
request (path and headers) as one JSON line, and ends by itself after --lifetime seconds.

Route fields: status, headers (object), body (text) or body_file (path), silent (accept the
request and never answer)."""
import argparse
import http.server
import json
import ssl
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--cert', required=True)
    parser.add_argument('--key', required=True)
    parser.add_argument('--routes', required=True)
    parser.add_argument('--log', required=True)
    parser.add_argument('--port-file', required=True)
    parser.add_argument('--lifetime', type=float, default=60)
    parser.add_argument('--port', type=int, default=0, help='0: any free port')
    args = parser.parse_args()
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = 'HTTP/1.1'

        def log_message(self, *_):
            pass

        def do_GET(self):
            with log_lock, open(args.log, 'a') as log:
                log.write(json.dumps({'path': self.path, 'headers': dict(self.headers)}) + '\n')
            with open(args.routes) as f:
                routes = json.load(f)
            route = routes.get(self.path)
            if route is None:
                route = {'status': 404, 'body': 'not found'}
            if route.get('silent'):
                time.sleep(args.lifetime)
                return
            body = route.get('body', '').encode()
            if 'body_file' in route:
                with open(route['body_file'], 'rb') as f:
                    body = f.read()
            self.send_response(route.get('status', 200))
            for name, value in route.get('headers', {}).items():
                self.send_header(name, value)
            if route.get('status', 200) != 204:
                self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            if route.get('status', 200) != 204:
                self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(('127.0.0.1', args.port), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(args.port_file + '.tmp', 'w') as f:
        f.write(str(server.server_address[1]))
    import os
    os.replace(args.port_file + '.tmp', args.port_file)
    threading.Timer(args.lifetime, server.shutdown).start()
    server.serve_forever()


if __name__ == '__main__':
    main()
