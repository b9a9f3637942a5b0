// The fields of an instruction word, named and laid out as the tables say.
const hex = (v, digits) => (v >>> 0).toString(16).padStart(digits, '0');
export const hex8 = (v) => hex(v, 8);

// The fields of word at address, for the row of the tables that made it: [{name, bits, value,
// text}], text saying the value as the field reads it.
export function wordFields(row, word, address) {
  if (!row || !row.fields) return [];
  return row.fields.map(([name, shift, bits, reads]) => {
    const value = Number((BigInt(word >>> 0) >> BigInt(shift)) & ((1n << BigInt(bits)) - 1n));
    let text = String(value);
    if (reads === 's' || reads === 'b') {
      const signed = value >= 1 << (bits - 1) ? value - (1 << bits) : value;
      text = String(signed);
      if (reads === 'b') text += ` (to 0x${hex8(address + signed)})`;
    } else if (reads === 'j') {
      text = `0x${hex(value, 7)} (to 0x${hex8(((address & 0xF0000000) | (value << 2)) >>> 0)})`;
    } else if (name === 'code' || name === 'imm') {
      text = `${value} (0x${value.toString(16)})`;
    }
    return { name, bits: `${shift + bits - 1}..${shift}`, value, text };
  });
}
