"""Just enough of a PE32+ reader for tests to check what the builder changed in a program:
the section table, the sizes and check sum of the optional header, and the resource tree.

Written from the PE/COFF format's description, independently of the builder's C++ code.
"""
import struct


class Section:
    def __init__(self, data, offset):
        (name, self.virtual_size, self.virtual_address, self.raw_size, self.raw_pointer
         ) = struct.unpack_from("<8sIIII", data, offset)
        self.characteristics = struct.unpack_from("<I", data, offset + 36)[0]
        self.name = name.rstrip(b"\0").decode()


class PeImage:
    def __init__(self, data):
        self.data = data
        assert data[:2] == b"MZ"
        self.pe = struct.unpack_from("<I", data, 60)[0]
        assert data[self.pe:self.pe + 4] == b"PE\0\0"
        (self.machine, count, self.timestamp, _, _, optional_size, _
         ) = struct.unpack_from("<HHIIIHH", data, self.pe + 4)
        self.optional = self.pe + 24
        assert struct.unpack_from("<H", data, self.optional)[0] == 0x20B
        self.size_of_initialized_data = struct.unpack_from("<I", data, self.optional + 8)[0]
        self.section_alignment, self.file_alignment = struct.unpack_from(
            "<II", data, self.optional + 32)
        self.size_of_image, self.size_of_headers, self.checksum = struct.unpack_from(
            "<III", data, self.optional + 56)
        directories = struct.unpack_from("<I", data, self.optional + 108)[0]
        self.directories = [struct.unpack_from("<II", data, self.optional + 112 + 8 * i)
                            for i in range(directories)]
        table = self.optional + optional_size
        self.sections = [Section(data, table + 40 * i) for i in range(count)]

    def section(self, name):
        return next((s for s in self.sections if s.name == name), None)

    def section_data(self, section):
        return self.data[section.raw_pointer:section.raw_pointer + section.virtual_size]

    def computed_checksum(self):
        data = bytearray(self.data)
        data[self.optional + 64:self.optional + 68] = bytes(4)
        if len(data) % 2:
            data.append(0)
        total = 0
        for (word,) in struct.iter_unpack("<H", bytes(data)):
            total += word
            total = (total & 0xFFFF) + (total >> 16)
        total = (total & 0xFFFF) + (total >> 16)
        return total + len(self.data)

    def layout_problems(self):
        """Where the section table and the sizes disagree; empty when the image is sound."""
        problems = []
        end = self.size_of_headers
        for before, section in zip([None] + self.sections, self.sections):
            if section.raw_size % self.file_alignment or section.raw_pointer % self.file_alignment:
                problems.append(section.name + " not aligned in the file")
            if section.virtual_address % self.section_alignment:
                problems.append(section.name + " not aligned in memory")
            if before is not None:
                extent = before.virtual_size or before.raw_size
                limit = -(-(before.virtual_address + extent) // self.section_alignment)
                if section.virtual_address < limit * self.section_alignment:
                    problems.append(section.name + " overlaps " + before.name)
            if section.raw_size:
                if section.raw_pointer < end:
                    problems.append(section.name + " data overlaps what precedes it")
                end = section.raw_pointer + section.raw_size
        last = self.sections[-1]
        image = -(-(last.virtual_address + (last.virtual_size or last.raw_size)) //
                  self.section_alignment) * self.section_alignment
        if image != self.size_of_image:
            problems.append("SizeOfImage %#x, sections end at %#x" % (self.size_of_image, image))
        for index, (rva, size) in enumerate(self.directories):
            if index == 4 or not rva:
                continue
            if not any(s.virtual_address <= rva and rva + size <= s.virtual_address +
                       max(s.virtual_size, s.raw_size) for s in self.sections):
                problems.append("data directory %d points outside the sections" % index)
        if self.checksum != self.computed_checksum():
            problems.append("check sum %#x, computed %#x" % (self.checksum,
                                                            self.computed_checksum()))
        return problems

    def resources(self):
        """{(type, name, language): bytes} of the resource section; names as int or str."""
        rva, _ = self.directories[2]
        section = next(s for s in self.sections if s.virtual_address == rva)
        data = self.section_data(section)
        found = {}

        def ident(word):
            if word & 0x80000000:
                at = word & 0x7FFFFFFF
                length = struct.unpack_from("<H", data, at)[0]
                return data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            return word

        def walk(at, path):
            named, numbered = struct.unpack_from("<HH", data, at + 12)
            for i in range(named + numbered):
                word, target = struct.unpack_from("<II", data, at + 16 + 8 * i)
                here = path + (ident(word),)
                if target & 0x80000000:
                    walk(target & 0x7FFFFFFF, here)
                else:
                    data_rva, size = struct.unpack_from("<II", data, target)
                    start = data_rva - section.virtual_address
                    found[here] = data[start:start + size]

        walk(0, ())
        return found


def version_strings(block):
    """The strings of a VS_VERSIONINFO block's string tables, and its fixed file version."""
    strings = {}

    def node(at):
        length, value_length, kind = struct.unpack_from("<HHH", block, at)
        end = at + length
        key_end = at + 6
        while block[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = block[at + 6:key_end].decode("utf-16-le")
        pos = (key_end + 2 + 3) & ~3
        value_bytes = value_length * 2 if kind == 1 else value_length
        value = block[pos:pos + value_bytes]
        pos = (pos + value_bytes + 3) & ~3
        children = []
        while pos < end:
            child, child_end = node(pos)
            children.append(child)
            pos = (child_end + 3) & ~3
        return (key, kind, value, children), end

    root, _ = node(0)

    def collect(item):
        key, kind, value, children = item
        if kind == 1 and not children:
            strings[key] = value.decode("utf-16-le").rstrip("\0")
        for child in children:
            collect(child)

    for child in root[3]:
        collect(child)
    high, low = struct.unpack_from("<II", root[2], 8)
    fixed = "%d.%d.%d.%d" % (high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF)
    return strings, fixed
