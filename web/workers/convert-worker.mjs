// A worker beside the page: inflates, checks and converts a batch of a pack's common members at
// a time (what batch.mjs of this folder makes of them), with its own instance of the module and
// the same contract (converter.mjs) and checks (small-member.mjs) as the page's own, and hands
// back what became of each member, flat (batch.mjs's MadeOut), the converted levels in slabs of
// the batch's own, transferred, and the batch's buffer with them. It is started with
// { compiled }, the page's compiled module; a batch it cannot finish is answered
// { id, failed: true }, and the page then does that batch itself.
import { inflateSync } from 'fflate';
import { instantiate } from '../converter.mjs';
import { ConvertedStore } from '../converted-store.mjs';
import { checkedMember } from '../small-member.mjs';
import { roomFor } from '../zip/plan.mjs';
import { isZip } from '../zip/members.mjs';
import { slots, MadeOut } from './batch.mjs';

// Where each member is inflated: its bytes are converted before the next member is.
const scratch = new Uint8Array(64 * 1024 + 1);
// The first slab of a batch, at most: only the members that are levels are kept, and the slabs
// grow from it as they come, up to what the whole batch may need. Later slabs, where its levels
// outgrow that (a group's, converted whole and level by level).
const firstSlabBytes = 64 * 1024;
const laterSlabBytes = 16 * 1024;

let converter = null;
let failure = null;

// What became of the member `m`, into `out` (batch.mjs's MadeOut): its result converted, or
// its bytes where they are a pack (copied out of `scratch`, to be transferred), or damaged.
function made(data, numbers, names, m, extensions, out) {
  const at = m * slots.count;
  const bytes = checkedMember(
    inflateSync,
    new Uint8Array(data, numbers[at + slots.offset], numbers[at + slots.length]),
    numbers[at + slots.stored] === 1,
    numbers[at + slots.size],
    numbers[at + slots.crc] < 0 ? null : numbers[at + slots.crc],
    scratch,
  );
  if (!bytes) {
    out.damaged(m);
  } else if (isZip(bytes)) {
    out.pack(m, bytes.slice());
  } else {
    out.converted(m, converter.convertBytes(bytes, roomFor(extensions, names[2 * m], names[2 * m + 1])));
  }
}

// The batch `{ id, data, numbers, names }` (batch.mjs), done: the message and what it transfers.
function convertBatch({ id, data, numbers, names }) {
  const count = numbers.length / slots.count;
  let estimate = 0;
  for (let m = 0; m < count; m++) {
    // A level converted grows by a few bytes; its header room is its path's, and a little.
    estimate += numbers[m * slots.count + slots.size] + 64 + names[2 * m].length + names[2 * m + 1].length;
  }
  const store = new ConvertedStore({
    firstSlabBytes: Math.min(estimate, firstSlabBytes),
    slabBytes: laterSlabBytes,
    growTo: estimate,
    tracked: true,
  });
  converter.keepIn(store);
  const extensions = converter.kinds.map((kind) => kind.extension);
  const out = new MadeOut(count, store);
  for (let m = 0; m < count; m++) {
    made(data, numbers, names, m, extensions, out);
  }
  // The batch's buffer goes back, to carry another batch: a buffer that stays here until the
  // collector comes costs as much as the levels it carried.
  return out.message(id, data);
}

self.onmessage = ({ data }) => {
  if (data.compiled) {
    try {
      converter = instantiate(data.compiled);
    } catch (error) {
      failure = error;
    }
    return;
  }
  let reply;
  try {
    if (failure || !converter) {
      throw failure ?? new Error('no converter');
    }
    reply = convertBatch(data);
  } catch (error) {
    reply = { message: { id: data.id, failed: true, why: String(error) }, transfer: [] };
  }
  self.postMessage(reply.message, reply.transfer);
};
