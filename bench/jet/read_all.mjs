// Reads every row of one table with mdb-reader: node read_all.mjs FILE TABLE
import { readFileSync } from "node:fs";
import MDBReader from "mdb-reader";

const [file, table] = process.argv.slice(2);
const rows = new MDBReader(readFileSync(file)).getTable(table).getData();
console.log(rows.length);
