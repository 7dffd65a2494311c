// PNG images of one colour and any size, one bit a pixel: a few kilobytes
// however many pixels they declare, four bytes a pixel once decoded. With
// more than one frame, an animation of that image over and over.

import zlib from 'node:zlib';

// CRC-32 as PNG uses it; Node's zlib.crc32 is not in every Node that the
// supported systems ship (Debian 12 has Node 18).
const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

// The seven passes of an interlaced image: first column and row, steps.
const PASSES = [
  [0, 0, 8, 8],
  [4, 0, 8, 8],
  [0, 4, 4, 8],
  [2, 0, 4, 4],
  [0, 2, 2, 4],
  [1, 0, 2, 2],
  [0, 1, 1, 2],
];

// Rows of zero bits, each after its filter byte.
function zeroRows(width, height) {
  return width > 0 && height > 0 ? Buffer.alloc((Math.ceil(width / 8) + 1) * height) : Buffer.alloc(0);
}

const pixelData = new Map();

const uint32s = (...values) => {
  const bytes = Buffer.alloc(4 * values.length);
  values.forEach((value, i) => bytes.writeUInt32BE(value, 4 * i));
  return bytes;
};

export function png(width, height, [r, g, b] = [0, 0, 0], { interlaced = false, frames = 1 } = {}) {
  const key = `${width}x${height}${interlaced ? 'i' : ''}`;
  if (!pixelData.has(key)) {
    const rows = interlaced
      ? Buffer.concat(PASSES.map(([x, y, dx, dy]) =>
        zeroRows(Math.ceil((width - x) / dx), Math.ceil((height - y) / dy))))
      : zeroRows(width, height);
    pixelData.set(key, zlib.deflateSync(rows, { level: 9 }));
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 1; // bits a pixel
  header[9] = 3; // from a palette
  header[12] = interlaced ? 1 : 0;
  // Frame controls and frame data share one sequence; each frame is the
  // whole image, shown for a tenth of a second.
  let sequence = 0;
  const frameControl = () => {
    const control = Buffer.alloc(26);
    uint32s(sequence++, width, height).copy(control);
    control.writeUInt16BE(1, 20);
    control.writeUInt16BE(10, 22);
    return chunk('fcTL', control);
  };
  const animation = frames > 1 ? [chunk('acTL', uint32s(frames, 0)), frameControl()] : [];
  const later = [];
  for (let i = 1; i < frames; i++) {
    later.push(frameControl(), chunk('fdAT', Buffer.concat([uint32s(sequence++), pixelData.get(key)])));
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('PLTE', Buffer.from([r, g, b])),
    ...animation,
    chunk('IDAT', pixelData.get(key)),
    ...later,
    chunk('IEND', Buffer.alloc(0)),
  ]);
}
