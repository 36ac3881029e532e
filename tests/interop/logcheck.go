// logcheck: a release log read and written by the reference signed-note and tiled-log code, to
// check the tools' logs against an implementation that is not theirs.
//
//	logcheck verify DIR VKEY [LIST]   the checkpoint's signature, every tile and entry, and the
//	                                  inclusion proof that LIST carries
//	logcheck leaves DIR VKEY          the leaf hashes, one hexadecimal line each
//	logcheck consistency              checks "old new oldroot newroot proof..." lines from stdin
//	logcheck write DIR KEY COUNT      a log of COUNT release records, signed with KEY
package main

import (
	"bufio"
	"bytes"
	"encoding/base64"
	"encoding/binary"
	"encoding/hex"
	"fmt"
	"os"
	"path/filepath"
	"strconv"
	"strings"

	"golang.org/x/mod/sumdb/note"
	"golang.org/x/mod/sumdb/tlog"
)

const height = 8

func fail(format string, args ...interface{}) {
	fmt.Fprintf(os.Stderr, "logcheck: "+format+"\n", args...)
	os.Exit(1)
}

// The tiled layout's path of a tile: the reference code names its tiles with their height and
// "data" for entries; the layout drops the height and says "entries".
func tilePath(t tlog.Tile) string {
	path := strings.TrimPrefix(t.Path(), "tile/8/")
	if strings.HasPrefix(path, "data/") {
		return "tile/entries/" + strings.TrimPrefix(path, "data/")
	}
	return "tile/" + path
}

type dirTiles struct{ dir string }

func (d dirTiles) Height() int { return height }
func (d dirTiles) ReadTiles(tiles []tlog.Tile) ([][]byte, error) {
	out := make([][]byte, len(tiles))
	for i, t := range tiles {
		data, err := os.ReadFile(filepath.Join(d.dir, tilePath(t)))
		if err != nil {
			return nil, err
		}
		out[i] = data
	}
	return out, nil
}
func (d dirTiles) SaveTiles(tiles []tlog.Tile, data [][]byte) {}

func checkpoint(dir, vkey string) (string, int64, tlog.Hash) {
	keyText, err := os.ReadFile(vkey)
	if err != nil {
		fail("%v", err)
	}
	verifier, err := note.NewVerifier(strings.TrimSpace(string(keyText)))
	if err != nil {
		fail("verifier key: %v", err)
	}
	msg, err := os.ReadFile(filepath.Join(dir, "checkpoint"))
	if err != nil {
		fail("%v", err)
	}
	return openCheckpoint(msg, verifier)
}

func openCheckpoint(msg []byte, verifier note.Verifier) (string, int64, tlog.Hash) {
	n, err := note.Open(msg, note.VerifierList(verifier))
	if err != nil {
		fail("checkpoint: %v", err)
	}
	lines := strings.Split(n.Text, "\n")
	if len(lines) < 4 || lines[0] != verifier.Name() {
		fail("checkpoint: not of the log %q: %q", verifier.Name(), n.Text)
	}
	size, err := strconv.ParseInt(lines[1], 10, 64)
	if err != nil {
		fail("checkpoint size: %v", err)
	}
	rootBytes, err := base64.StdEncoding.DecodeString(lines[2])
	if err != nil || len(rootBytes) != tlog.HashSize {
		fail("checkpoint root: %q", lines[2])
	}
	var root tlog.Hash
	copy(root[:], rootBytes)
	return lines[0], size, root
}

// The leaf hashes of the tree, each read through tiles that the reader checks against the root.
func leaves(dir string, size int64, root tlog.Hash) []tlog.Hash {
	reader := tlog.TileHashReader(tlog.Tree{N: size, Hash: root}, dirTiles{dir})
	if got, err := tlog.TreeHash(size, reader); err != nil || got != root {
		fail("tree hash: %v (%v, checkpoint %v)", err, got, root)
	}
	out := make([]tlog.Hash, size)
	for i := int64(0); i < size; i++ {
		h, err := reader.ReadHashes([]int64{tlog.StoredHashIndex(0, i)})
		if err != nil {
			fail("leaf %d: %v", i, err)
		}
		out[i] = h[0]
	}
	return out
}

func entries(dir string, size int64) [][]byte {
	var out [][]byte
	for n := int64(0); n*256 < size; n++ {
		w := size - n*256
		if w > 256 {
			w = 256
		}
		t := tlog.Tile{H: height, L: -1, N: n, W: int(w)}
		data, err := os.ReadFile(filepath.Join(dir, tilePath(t)))
		if err != nil {
			fail("%v", err)
		}
		for len(data) > 0 {
			if len(data) < 2 {
				fail("entries %d: cut short", n)
			}
			length := int(binary.BigEndian.Uint16(data))
			if len(data) < 2+length {
				fail("entries %d: cut short", n)
			}
			out = append(out, data[2:2+length])
			data = data[2+length:]
		}
		if int64(len(out)) != n*256+w {
			fail("entries %d: %d entries, not %d", n, len(out)-int(n*256), w)
		}
	}
	return out
}

// The list's log proof part: the leaf index, the inclusion proof and the checkpoint note.
func listProof(list string) (int64, tlog.RecordProof, []byte) {
	data, err := os.ReadFile(list)
	if err != nil {
		fail("%v", err)
	}
	if len(data) < 16 || string(data[len(data)-4:]) != "PLTP" {
		fail("%s carries no log proof", list)
	}
	proofLength := int(binary.LittleEndian.Uint32(data[len(data)-12:]))
	block := int(binary.LittleEndian.Uint32(data[len(data)-8:]))
	end := len(data) - 16 - block
	proof := data[end-proofLength : end]
	if string(proof[:4]) != "PLLP" {
		fail("the proof part's tag is wrong")
	}
	index := int64(binary.LittleEndian.Uint64(proof[6:]))
	count := int(proof[14])
	hashes := make(tlog.RecordProof, count)
	for i := range hashes {
		copy(hashes[i][:], proof[15+32*i:])
	}
	at := 15 + 32*count
	noteLength := int(binary.LittleEndian.Uint16(proof[at:]))
	return index, hashes, proof[at+2 : at+2+noteLength]
}

func main() {
	if len(os.Args) < 2 {
		fail("usage: verify DIR VKEY [LIST] | leaves DIR VKEY | consistency | write DIR KEY COUNT")
	}
	switch os.Args[1] {
	case "verify":
		origin, size, root := checkpoint(os.Args[2], os.Args[3])
		hashes := leaves(os.Args[2], size, root)
		all := entries(os.Args[2], size)
		for i, entry := range all {
			if tlog.RecordHash(entry) != hashes[i] {
				fail("entry %d does not hash to its leaf", i)
			}
		}
		fmt.Printf("%s: %d entries, every tile and entry hashes to the signed root\n", origin, size)
		if len(os.Args) > 4 {
			index, proof, msg := listProof(os.Args[4])
			keyText, _ := os.ReadFile(os.Args[3])
			verifier, err := note.NewVerifier(strings.TrimSpace(string(keyText)))
			if err != nil {
				fail("%v", err)
			}
			_, treeSize, treeRoot := openCheckpoint(msg, verifier)
			if index >= treeSize || index >= size {
				fail("leaf %d is beyond the tree", index)
			}
			if err := tlog.CheckRecord(proof, treeSize, treeRoot, index, hashes[index]); err != nil {
				fail("the list's inclusion proof: %v", err)
			}
			fmt.Printf("the list's release is leaf %d of the tree of %d\n", index, treeSize)
		}
	case "leaves":
		_, size, root := checkpoint(os.Args[2], os.Args[3])
		for _, h := range leaves(os.Args[2], size, root) {
			fmt.Println(hex.EncodeToString(h[:]))
		}
	case "consistency":
		scanner := bufio.NewScanner(os.Stdin)
		scanner.Buffer(make([]byte, 1<<20), 1<<20)
		checked := 0
		for scanner.Scan() {
			fields := strings.Fields(scanner.Text())
			older, _ := strconv.ParseInt(fields[0], 10, 64)
			newer, _ := strconv.ParseInt(fields[1], 10, 64)
			olderRoot, err1 := tlog.ParseHash(fields[2])
			newerRoot, err2 := tlog.ParseHash(fields[3])
			if err1 != nil || err2 != nil {
				fail("line %d: roots", checked+1)
			}
			var proof tlog.TreeProof
			for _, field := range fields[4:] {
				h, err := tlog.ParseHash(field)
				if err != nil {
					fail("line %d: %v", checked+1, err)
				}
				proof = append(proof, h)
			}
			if err := tlog.CheckTree(proof, newer, newerRoot, older, olderRoot); err != nil {
				fail("consistency of %d with %d: %v", older, newer, err)
			}
			checked++
		}
		fmt.Printf("%d consistency proofs hold\n", checked)
	case "write":
		keyText, err := os.ReadFile(os.Args[3])
		if err != nil {
			fail("%v", err)
		}
		signer, err := note.NewSigner(strings.TrimSpace(string(keyText)))
		if err != nil {
			fail("signer: %v", err)
		}
		count, _ := strconv.ParseInt(os.Args[4], 10, 64)
		dir := os.Args[2]
		var stored []tlog.Hash
		hashes := tlog.HashReaderFunc(func(indexes []int64) ([]tlog.Hash, error) {
			out := make([]tlog.Hash, len(indexes))
			for i, x := range indexes {
				out[i] = stored[x]
			}
			return out, nil
		})
		var bundle bytes.Buffer
		write := func(path string, data []byte) {
			full := filepath.Join(dir, path)
			if err := os.MkdirAll(filepath.Dir(full), 0o755); err != nil {
				fail("%v", err)
			}
			if err := os.WriteFile(full, data, 0o644); err != nil {
				fail("%v", err)
			}
		}
		for i := int64(0); i < count; i++ {
			record := fmt.Sprintf("launch-release/v1\nchannel live\nrelease %d\nrelease-expires 1900000000\nsigned %064x\n"+
				"patcher Patch.exe %d %064x\n", i+1, i, 100+i, i)
			more, err := tlog.StoredHashes(i, []byte(record), hashes)
			if err != nil {
				fail("%v", err)
			}
			stored = append(stored, more...)
			binary.Write(&bundle, binary.BigEndian, uint16(len(record)))
			bundle.WriteString(record)
			if (i+1)%256 == 0 || i+1 == count {
				w := int((i % 256) + 1)
				write(tilePath(tlog.Tile{H: height, L: -1, N: i / 256, W: w}), bundle.Bytes())
				if w == 256 {
					bundle.Reset()
				}
			}
		}
		for _, t := range tlog.NewTiles(height, 0, count) {
			data, err := tlog.ReadTileData(t, hashes)
			if err != nil {
				fail("%v", err)
			}
			write(tilePath(t), data)
		}
		root, err := tlog.TreeHash(count, hashes)
		if err != nil {
			fail("%v", err)
		}
		text := fmt.Sprintf("%s\n%d\n%s\n", signer.Name(), count, base64.StdEncoding.EncodeToString(root[:]))
		msg, err := note.Sign(&note.Note{Text: text}, signer)
		if err != nil {
			fail("%v", err)
		}
		write("checkpoint", msg)
		fmt.Printf("a log of %d entries written\n", count)
	default:
		fail("unknown mode %s", os.Args[1])
	}
}
