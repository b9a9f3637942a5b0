// Runs velm-ass built for Node (its first argument) under the name velm-ass, as the native
// program's messages name it; the arguments after it are velm-ass's. The program takes its
// name from process.argv[1] and its arguments from what follows.
const program = process.argv[2];
process.argv.splice(1, 2, 'velm-ass');
require(program);
