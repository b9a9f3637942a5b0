// A program in a link: "#src=" and the source deflated, then base64url; "&in=" and the standard
// input the same way, when there is one; "&name=" and the program's name, URI-encoded.
export const MaxSource = 4 << 20;     // bytes of a source (or an input) that the page takes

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

async function deflate(text) {
  const piped = new Blob([new TextEncoder().encode(text)]).stream().pipeThrough(new CompressionStream('deflate-raw'));
  return toBase64Url(new Uint8Array(await new Response(piped).arrayBuffer()));
}

class TooLarge extends Error {}

// The text of a deflated field, read a piece at a time: past MaxSource bytes it stops, so that a
// small link of a huge text costs no more than the limit.
async function inflate(field) {
  const reader = new Blob([fromBase64Url(field)]).stream().pipeThrough(new DecompressionStream('deflate-raw')).getReader();
  const pieces = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.length;
    if (size > MaxSource) {
      reader.cancel().catch(() => {});
      throw new TooLarge();
    }
    pieces.push(value);
  }
  const bytes = new Uint8Array(size);
  let at = 0;
  for (const p of pieces) {
    bytes.set(p, at);
    at += p.length;
  }
  return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
}

export async function encodeLink({ source, input = '', name = '' }) {
  let fragment = 'src=' + (await deflate(source));
  if (input) fragment += '&in=' + (await deflate(input));
  if (name) fragment += '&name=' + encodeURIComponent(name);
  return fragment;
}

// The program of a fragment ("#src=..." or "src=..."): {source, input, name}; {tooLarge: true}
// when its source or input is past MaxSource; null when it holds none or is damaged.
export async function decodeLink(fragment) {
  const m = /^#?src=([A-Za-z0-9_-]*)(?:&in=([A-Za-z0-9_-]*))?(?:&name=([^&]*))?$/.exec(fragment);
  if (!m) return null;
  try {
    const source = await inflate(m[1]);
    const input = m[2] ? await inflate(m[2]) : '';
    return { source, input, name: m[3] ? decodeURIComponent(m[3]) : '' };
  } catch (e) {
    return e instanceof TooLarge ? { tooLarge: true } : null;
  }
}
