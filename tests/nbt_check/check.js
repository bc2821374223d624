// Reads every document written by nbt_check_writer with prismarine-nbt and compares it with the tree expected.
'use strict'
const assert = require('node:assert/strict')
const fs = require('node:fs')
const path = require('node:path')
const nbt = require('prismarine-nbt')

const dir = process.argv[2]
let passed = 0
let failed = 0
for (const file of fs.readdirSync(dir).filter((f) => f.endsWith('.nbt')).sort()) {
  const expected = JSON.parse(fs.readFileSync(path.join(dir, file.replace(/\.nbt$/, '.json')), 'utf8'))
  try {
    const parsed = nbt.parseUncompressed(fs.readFileSync(path.join(dir, file)), 'big')
    assert.deepStrictEqual(JSON.parse(JSON.stringify(parsed)), expected)
    passed++
  } catch (error) {
    failed++
    console.error(`${file}: ${error.message}`)
  }
}
console.log(`${passed} passed, ${failed} failed`)
process.exit(failed === 0 && passed > 0 ? 0 : 1)
