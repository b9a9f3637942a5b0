// The source in a link: deflated, then base64url, after "#src=".
const toBase64Url = (bytes) => {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
};
const fromBase64Url = (text) => {
  const s = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
  const bytes = new Uint8Array(s.length);
  for (let i = 0; i < s.length; ++i) bytes[i] = s.charCodeAt(i);
  return bytes;
};

async function through(stream, bytes) {
  const piped = new Blob([bytes]).stream().pipeThrough(stream);
  return new Uint8Array(await new Response(piped).arrayBuffer());
}

export async function encodeSource(text) {
  return 'src=' + toBase64Url(await through(new CompressionStream('deflate-raw'), new TextEncoder().encode(text)));
}

// The source of a fragment ("#src=..." or "src=..."), or null when it holds none or is damaged.
export async function decodeSource(fragment) {
  const m = /^#?src=([A-Za-z0-9_-]*)$/.exec(fragment);
  if (!m) return null;
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(await through(new DecompressionStream('deflate-raw'), fromBase64Url(m[1])));
  } catch {
    return null;
  }
}
