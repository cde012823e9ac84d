// The host's expression language over the target model: a recursive-descent C expression
// evaluator over the program's types, symbols and memory.
#include "host/program/eval_internal.h"
#include "host/program/inferior.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace rimuhost {

namespace {

// Turns expression text into a typed number, or into text for %s, in a single pass without a
// syntax tree: the lexer holds one token, and the parser applies each operator as soon as its
// operands are parsed. Calls descend from binary through unary and postfix to primary, handing up
// a Val that stays an lvalue until rvalue reads its memory, so & and sizeof can use an object
// without reading it. The shared flag typeOnly_ suppresses reads while types are still worked out,
// and depth_ bounds nesting, macro bodies included. A failing step returns false after fail has
// stored the first message. An Evaluator serves one text, and the entry points at the end clear
// the error string before they start it.
enum class Tok { End, Ident, Number, String, Char, Punct, Bad };

struct Token {
    Tok kind = Tok::End;
    // Views the source instead of copying it, so the text handed to the lexer must outlive its
    // tokens.
    std::string_view text;
    size_t pos = 0; // offset of the token in the source
};

// A '$' counts as a letter here, so $T_sym_exists or a register name arrives as one Ident token.
// The cast to unsigned char is needed because the ctype functions are undefined for negative char
// values.
bool isIdentStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}
bool isIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}
// Stricter than the lexer's identifier rule: '$' is refused, as are an empty text and a leading
// digit.
bool isPlainName(std::string_view s) {
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) {
        return false;
    }
    return std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
}

// One-token look-ahead over the source. The constructor reads the first token, so peek is valid
// from the start, and once the text is used up each further take returns End again.
class Lexer {
  public:
    explicit Lexer(std::string_view src) : src_(src) { advance(); }
    const Token &peek() const { return tok_; }
    // Copies the token before advancing, because advance overwrites tok_. A reference obtained
    // from peek therefore shows the next token after a take.
    Token take() {
        Token t = tok_;
        advance();
        return t;
    }
    bool takePunct(std::string_view p) {
        if (tok_.kind == Tok::Punct && tok_.text == p) {
            advance();
            return true;
        }
        return false;
    }
    bool isPunct(std::string_view p) const { return tok_.kind == Tok::Punct && tok_.text == p; }
    std::string_view source() const { return src_; }
    // Restarts lexing at a source offset (used to step back after a look-ahead).
    void rewind(size_t pos) {
        at_ = pos;
        advance();
    }
    size_t offset() const { return at_; }

  private:
    void advance() {
        while (at_ < src_.size() && std::isspace(static_cast<unsigned char>(src_[at_]))) {
            ++at_;
        }
        tok_.pos = at_;
        if (at_ >= src_.size()) {
            tok_ = Token{Tok::End, {}, at_};
            return;
        }
        size_t start = at_;
        char c = src_[at_];
        if (isIdentStart(c)) {
            while (at_ < src_.size() && isIdentChar(src_[at_])) {
                ++at_;
            }
            tok_.kind = Tok::Ident;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            // Takes letters along with the digits, so 0x1F and 10UL are single tokens. A malformed
            // one such as 12ab also stays whole, and parseNumber refuses it.
            while (at_ < src_.size() && std::isalnum(static_cast<unsigned char>(src_[at_]))) {
                ++at_;
            }
            tok_.kind = Tok::Number;
        } else if (c == '"' || c == '\'') {
            ++at_;
            while (at_ < src_.size() && src_[at_] != c) {
                // A backslash takes the next character with it, so an escaped quote does not end
                // the literal. When the backslash is the last character this steps one past the
                // end, which is why the position is clamped below.
                at_ += src_[at_] == '\\' ? 2 : 1;
            }
            if (at_ >= src_.size()) {
                at_ = src_.size();
                // The literal has no closing quote. The token runs to the end of the source, and
                // primary reports it as a syntax error.
                tok_.kind = Tok::Bad;
            } else {
                ++at_;
                tok_.kind = c == '"' ? Tok::String : Tok::Char;
            }
        } else {
            static const char *const kTwoChar[] = {
                "->", "<<", ">>", "==", "!=", "<=", ">=", "&&", "||"};
            tok_.kind = Tok::Punct;
            // One character is the default length, and the table extends it to two. Since "--" is
            // not in the table, 5--3 lexes as 5, -, -, 3 and evaluates to 8. A character that no
            // operator uses also becomes a Punct, which the parser then rejects.
            at_ += 1;
            for (const char *two : kTwoChar) {
                if (src_.substr(start, 2) == two) {
                    at_ = start + 2;
                    break;
                }
            }
        }
        tok_.text = src_.substr(start, at_ - start);
    }

    std::string_view src_;
    size_t at_ = 0;
    Token tok_;
};

// Decodes a C string or character literal body (without the quotes).
std::string unescape(std::string_view body) {
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        // A backslash at the very end has nothing to escape and is kept as an ordinary character.
        if (c != '\\' || i + 1 >= body.size()) {
            out += c;
            continue;
        }
        char e = body[++i];
        switch (e) {
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '0':
            out += '\0';
            break;
        case 'a':
            out += '\a';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'v':
            out += '\v';
            break;
        // The backslash is dropped and the character kept, which is how \\, \" and \' are decoded.
        default:
            out += e;
            break;
        }
    }
    return out;
}

// Words that can begin a type name. One of them after '(' is enough to choose a cast or
// sizeof(type); the whole spelling is looked up later by typeName.
const char *const kTypeKeywords[] = {"struct", "union",  "enum",  "unsigned", "signed",
                                     "int",    "char",   "short", "long",     "void",
                                     "float",  "double", "_Bool", "const",    "volatile"};

bool isTypeKeyword(std::string_view w) {
    for (const char *k : kTypeKeywords) {
        if (w == k) {
            return true;
        }
    }
    return false;
}

// One value during evaluation: an lvalue (an object in memory) or an rvalue (a number).
struct Val {
    const CType *type = nullptr; // as declared (may be a typedef name)
    bool lvalue = false;
    // Arithmetic on addresses is cut to 32 bits before it is stored here, so it wraps at the top
    // of the target's address space.
    uint64_t address = 0;   // lvalues
    // Kept normalised, so signed values can be compared and divided as int64_t directly: an int of
    // -1 is held as 64 one bits, an unsigned int of 0xFFFFFFFF with the upper half zero.
    uint64_t bits = 0;      // rvalues, extended to 64 bits by the type's signedness
    uint32_t bitOffset = 0; // lvalue bit-fields
    // Zero means the lvalue is an ordinary object and not a bit-field.
    uint32_t bitSize = 0;
    std::string_view linkerLabel; // a label without a type, as named (GDB's rules)
};

// Parses and evaluates one expression. Parsing methods return false on failure with the message
// already set, and their Val must not be used then. The target, the source text and the error
// string are only referenced, so they must outlive the evaluator.
class Evaluator {
  public:
    Evaluator(const Inferior &target, std::string_view src, std::string *error)
        : target_(target), types_(target.types()), lex_(src), error_(error) {
        // Looked up once because literals, comparisons and promotions use these types constantly.
        // They come from the target's type table, so types found there and types made here can be
        // mixed.
        intType_ = types_.base("int");
        uintType_ = types_.base("unsigned int");
        llType_ = types_.base("long long");
        ullType_ = types_.base("unsigned long long");
    }

    bool run(EvalValue *out) {
        Val v;
        if (!expression(&v)) {
            return false;
        }
        // Parsing stops quietly at the first token that cannot continue the expression, so
        // leftovers have to be checked here. In "a = 1" the expression ends after a, and the
        // message quotes "= 1".
        if (lex_.peek().kind != Tok::End) {
            return fail("A syntax error in expression, near `" +
                        std::string(lex_.source().substr(lex_.peek().pos)) + "'.");
        }
        // A label without a type is its address, as a debugger answers for a symbol only the
        // linker defines.
        if (!v.linkerLabel.empty()) {
            *out = EvalValue{v.address, 4, true, false, types_.pointerTo(types_.base("char"))};
            return true;
        }
        // GDB converts no array to a number (its address is &a). A function, or a code label
        // without debug information, is its address, as GDB's "(unsigned long) f" gives it.
        if (target_.dialect() == Dialect::Gdb && v.lvalue &&
            typeResolve(v.type)->kind == TypeKind::Array) {
            return fail("Cannot convert value to long.");
        }
        // The label and array cases above must come first: rvalue refuses a label that has no type
        // and would turn an array into a pointer, hiding that it was an array.
        if (!rvalue(&v)) {
            return false;
        }
        // Taken after rvalue, which may have changed the type: an array or function is now a
        // pointer, and a floating-point object a long long.
        const CType *t = typeResolve(v.type);
        out->value = v.bits;
        out->size = static_cast<uint32_t>(t->size);
        out->isAddress = t->kind == TypeKind::Pointer;
        out->isSigned = t->isSigned && t->kind != TypeKind::Pointer;
        out->type = v.type;
        return true;
    }

    // The value of an expression that tprintf("%s") prints: a string literal, $_PROCEDURE or a
    // char pointer whose text is read from memory.
    bool runText(size_t frame, std::string *out) {
        // This is a reference to the lexer's current token, so the literal's text must be decoded
        // before take moves on.
        const Token &t = lex_.peek();
        if (t.kind == Tok::String) {
            *out = unescape(t.text.substr(1, t.text.size() - 2));
            lex_.take();
            return atEnd();
        }
        // The name is recognised only as the first token and must be the whole expression;
        // anywhere else it goes to hostVariable like other $ names.
        if (t.kind == Tok::Ident && t.text == "$_PROCEDURE") {
            lex_.take();
            if (!atEnd()) {
                return false;
            }
            if (!target_.procedureName(frame, out)) {
                return fail("No frame selected.");
            }
            return true;
        }
        EvalValue v;
        if (!run(&v)) {
            return false;
        }
        if (!v.isAddress) {
            return fail("Argument of %s is not a string.");
        }
        out->clear();
        // Reads byte by byte, so a string that ends just before unreadable memory is still
        // returned. Text without a terminator is cut at 4096 characters and counts as success,
        // while an unreadable byte before that fails the call.
        for (uint64_t a = v.value; out->size() < 4096; ++a) {
            uint8_t c = 0;
            if (!target_.readMemory(a, 1, &c)) {
                return fail(memoryError(a));
            }
            if (c == 0) {
                break;
            }
            *out += static_cast<char>(c);
        }
        return true;
    }

  private:
    bool atEnd() {
        if (lex_.peek().kind != Tok::End) {
            return fail("A syntax error in expression, near `" +
                        std::string(lex_.source().substr(lex_.peek().pos)) + "'.");
        }
        return true;
    }

    bool fail(std::string message) {
        // Only the first message is kept. It comes from the innermost step, so a vaguer message
        // added by a caller on the way out does not replace the precise cause. This relies on the
        // string being empty at the start.
        if (error_ && error_->empty()) {
            *error_ = std::move(message);
        }
        return false;
    }

    static std::string memoryError(uint64_t addr) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "Cannot access memory at address 0x%" PRIx64 ".", addr);
        return buf;
    }

    // Truncates to the type's width, then extends by its signedness.
    static uint64_t normalise(uint64_t v, const CType *t) {
        // Typedefs are resolved first so that the size and signedness are those of the real type.
        // Pointers count as four bytes and are never sign-extended.
        t = typeResolve(t);
        uint64_t size = t->kind == TypeKind::Pointer ? 4 : t->size;
        // Eight-byte values already fill the word, and a shift by 64 would be undefined. A type of
        // size zero has no width to cut to, so the value passes unchanged.
        if (size == 0 || size >= 8) {
            return v;
        }
        unsigned bits = static_cast<unsigned>(size * 8);
        uint64_t mask = (uint64_t{1} << bits) - 1;
        v &= mask;
        // Copies the sign bit upwards. For a signed one-byte type, 0x1FF is first masked to 0xFF;
        // bit 7 is set, so the result is 64 one bits, which is -1. For an unsigned one-byte type
        // it stays 0xFF.
        if (t->isSigned && t->kind != TypeKind::Pointer && (v >> (bits - 1)) & 1) {
            v |= ~mask;
        }
        return v;
    }

    // Builds a fresh rvalue, so the address, bit-field and label data of the operand are dropped.
    // Results pass through here to keep bits normalised for their type.
    Val number(uint64_t v, const CType *t) {
        Val r;
        r.type = t;
        r.bits = normalise(v, t);
        return r;
    }

    // Converts an lvalue into the number it holds (reading memory unless only the type is
    // wanted); arrays and functions become their address.
    bool rvalue(Val *v) {
        if (!v->lvalue) {
            return true;
        }
        // Under GDB's rules such a label has an address but no usable value. Taking its address
        // with & works because that path does not come through here.
        if (!v->linkerLabel.empty()) {
            std::string message(1, '\'');
            message.append(v->linkerLabel);
            message.append("' has unknown type; cast it to its declared type");
            return fail(std::move(message));
        }
        // Arrays, functions and types without a scalar value are settled before the read below, so
        // no memory is touched for them.
        const CType *t = typeResolve(v->type);
        switch (t->kind) {
        case TypeKind::Array:
            *v = number(v->address, types_.pointerTo(t->target));
            return true;
        case TypeKind::Function:
            *v = number(v->address, types_.pointerTo(t));
            return true;
        case TypeKind::Struct:
        case TypeKind::Union:
            return fail("Expression has no scalar value (type " + v->type->name + ").");
        case TypeKind::Void:
            return fail("Attempt to use a value of type void.");
        default:
            break;
        }
        // Stays zero when only the type is wanted. The steps below still run, so the result has
        // the type it would have had after a real read.
        uint64_t raw = 0;
        if (!typeOnly_) {
            size_t size = static_cast<size_t>(t->size);
            if (!target_.readUnsigned(v->address, size, &raw)) {
                return fail(memoryError(v->address));
            }
        }
        // Floating-point objects are evaluated as integers: the bytes are reinterpreted at their
        // own width, then truncated toward zero. A float holding 2.75 yields a long long 2, and
        // -2.75 yields -2.
        if (t->kind == TypeKind::Float) {
            double d = 0;
            if (t->size == 4) {
                uint32_t w = static_cast<uint32_t>(raw);
                float f;
                std::memcpy(&f, &w, 4);
                d = f;
            } else {
                std::memcpy(&d, &raw, 8);
            }
            raw = static_cast<uint64_t>(static_cast<int64_t>(d));
            Val r = number(raw, llType_);
            *v = r;
            return true;
        }
        if (v->bitSize) {
            unsigned unit = static_cast<unsigned>(t->size * 8);
            // Bit offsets count from the least significant end on a little-endian target and from
            // the most significant end on a big-endian one. For offset 4 and size 3 in a 32-bit
            // unit the shift is 4, or 32 - 4 - 3 = 25.
            unsigned shift = target_.bigEndian() ? unit - v->bitOffset - v->bitSize : v->bitOffset;
            raw >>= shift;
            // The width is tested first because shifting a 64-bit one by 64 is undefined.
            uint64_t mask = v->bitSize >= 64 ? ~uint64_t{0} : (uint64_t{1} << v->bitSize) - 1;
            raw &= mask;
            // The sign bit is the field's own top bit, not that of its declared type. A signed
            // 3-bit field holding binary 101 becomes -3. The value is therefore stored directly,
            // as normalise knows only whole-type widths.
            if (t->isSigned && (raw >> (v->bitSize - 1)) & 1) {
                raw |= ~mask;
            }
            Val r;
            r.type = v->type;
            r.bits = raw;
            *v = r;
            return true;
        }
        *v = number(raw, v->type);
        return true;
    }

    // Turns the operand into a number first, then accepts integers and enums. Floating-point
    // objects pass too, since rvalue has made them long long by then; pointers are refused. The
    // text in what only names the operator in the message.
    bool scalarInteger(Val *v, const char *what) {
        if (!rvalue(v)) {
            return false;
        }
        const CType *t = typeResolve(v->type);
        if (t->kind != TypeKind::Integer && t->kind != TypeKind::Enum) {
            return fail(std::string("Invalid operand of ") + what + " (type " + v->type->name +
                        ").");
        }
        return true;
    }

    // The type two integer operands are computed in: the wider one, unsigned when either is
    // unsigned at that width, and at least int.
    const CType *commonType(const CType *a, const CType *b) {
        a = typeResolve(a);
        b = typeResolve(b);
        uint64_t size = std::max<uint64_t>({a->size, b->size, 4});
        // Signedness counts only at the final width. An unsigned short with an int gives int, an
        // unsigned int with a long long gives long long, and an unsigned int with an int gives
        // unsigned int.
        bool isUnsigned = (a->size == size && !a->isSigned) || (b->size == size && !b->isSigned);
        if (size >= 8) {
            return isUnsigned ? ullType_ : llType_;
        }
        return isUnsigned ? uintType_ : intType_;
    }

    bool expression(Val *v) { return binary(v, 1); }

    struct BinaryOp {
        const char *text;
        int precedence; // higher binds tighter
    };
    // Assignment, the comma and ?: are absent, so they end the expression and the leftover text is
    // reported as a syntax error. A new operator needs a row here, a branch in apply and, if it
    // has two characters, an entry in the lexer's table.
    static constexpr BinaryOp kBinaryOps[] = {
        {"||", 1}, {"&&", 2}, {"|", 3}, {"^", 4},  {"&", 5},  {"==", 6},
        {"!=", 6}, {"<", 7},  {">", 7}, {"<=", 7}, {">=", 7}, {"<<", 8},
        {">>", 8}, {"+", 9},  {"-", 9}, {"*", 10}, {"/", 10}, {"%", 10},
    };

    // Only looks at the token. The caller takes it once the precedence is known to fit, so an
    // operator that binds too loosely stays for an outer call.
    const BinaryOp *binaryOpAhead() const {
        const Token &t = lex_.peek();
        if (t.kind != Tok::Punct) {
            return nullptr;
        }
        for (const BinaryOp &op : kBinaryOps) {
            if (t.text == op.text) {
                return &op;
            }
        }
        return nullptr;
    }

    // Precedence climbing over the binary operators, all left-associative.
    bool binary(Val *v, int minPrecedence) {
        if (!unary(v)) {
            return false;
        }
        for (;;) {
            const BinaryOp *op = binaryOpAhead();
            if (!op || op->precedence < minPrecedence) {
                return true;
            }
            lex_.take();
            std::string_view name = op->text;
            bool logical = name == "&&" || name == "||";
            bool decided = false;
            if (logical) {
                // The left side must be read before the right one is parsed, because its truth
                // decides whether the right side may touch memory.
                if (!rvalue(v)) {
                    return false;
                }
                if (!typeIsScalar(v->type)) {
                    return fail("Invalid operand of " + std::string(name) + ".");
                }
                bool truth = v->bits != 0;
                // A false left side settles && and a true one settles ||.
                decided = name == "&&" ? !truth : truth;
            }
            // The right operand of a decided && or || is parsed but not read, as in C.
            bool saved = typeOnly_;
            // Combined with the old value so that a nested && or || inside sizeof cannot switch
            // reading back on.
            typeOnly_ = typeOnly_ || decided;
            Val rhs;
            // Asking for one level higher makes operators left-associative: in 10 - 3 - 2 the
            // right side of the first minus is only 3, and the loop then computes 7 - 2 = 5. The
            // conversion by rvalue belongs here, before the flag is restored, or a skipped operand
            // would be read after all.
            bool ok = binary(&rhs, op->precedence + 1) && rvalue(&rhs);
            typeOnly_ = saved;
            if (!ok || !apply(name, v, &rhs, decided)) {
                return false;
            }
        }
    }

    bool apply(std::string_view op, Val *v, Val *rhs, bool decided) {
        // Does nothing for operands that binary has already converted; it matters for a left
        // operand that is still an lvalue.
        if (!rvalue(v) || !rvalue(rhs)) {
            return false;
        }
        if (op == "&&" || op == "||") {
            if (!typeIsScalar(rhs->type)) {
                return fail("Invalid operand of " + std::string(op) + ".");
            }
            // A decided || is 1 and a decided && is 0. Otherwise the left side left the question
            // open, and the right side alone gives the answer.
            bool result = decided ? op == "||" : rhs->bits != 0;
            *v = number(result ? 1 : 0, intType_);
            return true;
        }
        if (op == "+" || op == "-") {
            return additive(op == "+", v, rhs);
        }
        const CType *lt = typeResolve(v->type);
        const CType *rt = typeResolve(rhs->type);
        bool lp = lt->kind == TypeKind::Pointer;
        bool rp = rt->kind == TypeKind::Pointer;
        bool comparison =
            op == "==" || op == "!=" || op == "<" || op == ">" || op == "<=" || op == ">=";
        if (comparison && (lp || rp)) {
            if (!typeIsScalar(lt) || !typeIsScalar(rt)) {
                return fail("Invalid operands of " + std::string(op) + ".");
            }
            // Both sides are compared as unsigned 32-bit addresses. An int -1 is held as 64 one
            // bits, and cutting it makes it equal to a pointer holding 0xFFFFFFFF.
            uint64_t a = static_cast<uint32_t>(v->bits), b = static_cast<uint32_t>(rhs->bits);
            *v = number(compare(op, a < b, a == b), intType_);
            return true;
        }
        std::string name(op);
        if (!scalarInteger(v, name.c_str()) || !scalarInteger(rhs, name.c_str())) {
            return false;
        }
        if (op == "<<" || op == ">>") {
            // Shifts keep the left operand's (promoted) type.
            const CType *ct = commonType(v->type, intType_);
            unsigned width = typeResolve(ct)->size == 8 ? 64 : 32;
            uint64_t count = rhs->bits;
            // Shifting by the full width or more is undefined in C++. A negative count is caught
            // as well, since sign extension makes it a huge unsigned number.
            if (count >= width) {
                return fail("Shift count out of range.");
            }
            // A signed right shift works on the sign-extended value and keeps the sign, so -8 >> 1
            // is -4. An unsigned one starts from the value cut to its width and brings in zeros.
            uint64_t r = op == "<<" ? v->bits << count
                         : typeResolve(ct)->isSigned
                             ? static_cast<uint64_t>(static_cast<int64_t>(v->bits) >> count)
                             : normalise(v->bits, ct) >> count;
            *v = number(r, ct);
            return true;
        }
        const CType *ct = commonType(v->type, rhs->type);
        bool isSigned = typeResolve(ct)->isSigned;
        // Bringing both sides to the common type gives C's mixed-sign results: in -1 < 1u the left
        // side becomes 0xFFFFFFFF, so the answer is 0.
        uint64_t a = normalise(v->bits, ct), b = normalise(rhs->bits, ct);
        if (comparison) {
            bool less = isSigned ? static_cast<int64_t>(a) < static_cast<int64_t>(b) : a < b;
            *v = number(compare(op, less, a == b), intType_);
            return true;
        }
        uint64_t r = 0;
        if (op == "&") {
            r = a & b;
        } else if (op == "|") {
            r = a | b;
        } else if (op == "^") {
            r = a ^ b;
        } else if (op == "*") {
            r = a * b;
        } else {
            if (b == 0) {
                // Operands that were not read are zero, so a zero divisor means nothing here. This
                // lets sizeof(a / b) find its type and 1 || 1 / 0 yield 1.
                if (typeOnly_) {
                    *v = number(0, ct);
                    return true;
                }
                return fail("Division by zero");
            }
            if (isSigned) {
                int64_t sa = static_cast<int64_t>(a), sb = static_cast<int64_t>(b);
                if (sb == -1) {
                    r = op == "/" ? 0 - a : 0; // no overflow trap for the most negative value
                } else {
                    r = static_cast<uint64_t>(op == "/" ? sa / sb : sa % sb);
                }
            } else {
                r = op == "/" ? a / b : a % b;
            }
        }
        *v = number(r, ct);
        return true;
    }

    // Derives the six comparisons from two facts, so the caller chooses once between signed,
    // unsigned and address order. What reaches the last line is >=.
    static bool compare(std::string_view op, bool less, bool equal) {
        if (op == "==") {
            return equal;
        }
        if (op == "!=") {
            return !equal;
        }
        if (op == "<") {
            return less;
        }
        if (op == ">") {
            return !less && !equal;
        }
        if (op == "<=") {
            return less || equal;
        }
        return !less;
    }

    // + and - with C's pointer arithmetic.
    bool additive(bool plus, Val *v, Val *rhs) {
        const CType *lt = typeResolve(v->type);
        const CType *rt = typeResolve(rhs->type);
        bool lp = lt->kind == TypeKind::Pointer;
        bool rp = rt->kind == TypeKind::Pointer;
        if (lp && rp) {
            if (plus) {
                return fail("Cannot add two pointers.");
            }
            uint64_t scale = elementSize(lt);
            // Widening the 32-bit addresses to 64 bits before subtracting keeps the difference
            // from wrapping. With int pointers, 0x20000000 - 0x20000010 is -16, which divided by 4
            // gives -4 elements. The left pointer's element size is the one used.
            int64_t diff = static_cast<int64_t>(static_cast<uint32_t>(v->bits)) -
                           static_cast<int64_t>(static_cast<uint32_t>(rhs->bits));
            *v = number(static_cast<uint64_t>(diff / static_cast<int64_t>(scale)), intType_);
            return true;
        }
        if (lp || rp) {
            if (!plus && rp) {
                return fail("Cannot subtract a pointer from a number.");
            }
            // The number may stand on either side of a plus, so 3 + p equals p + 3. The case of a
            // number minus a pointer has been refused above.
            Val &ptr = lp ? *v : *rhs;
            Val &num = lp ? *rhs : *v;
            const CType *nt = typeResolve(num.type);
            if (nt->kind != TypeKind::Integer && nt->kind != TypeKind::Enum) {
                return fail("Invalid pointer arithmetic.");
            }
            // The number is sign-extended, so a negative one wraps to the right place once the
            // result is cut to pointer width. For an int pointer at 0x20000010, p + -1 gives
            // 0x2000000C.
            uint64_t offset = num.bits * elementSize(typeResolve(ptr.type));
            *v = number(plus ? ptr.bits + offset : ptr.bits - offset, ptr.type);
            return true;
        }
        const char *name = plus ? "+" : "-";
        if (!scalarInteger(v, name) || !scalarInteger(rhs, name)) {
            return false;
        }
        const CType *ct = commonType(v->type, rhs->type);
        *v = number(plus ? v->bits + rhs->bits : v->bits - rhs->bits, ct);
        return true;
    }

    // Never returns zero, which the pointer difference relies on because it divides by this value.
    static uint64_t elementSize(const CType *pointer) {
        const CType *target = typeResolve(pointer->target);
        // Arithmetic on void and function pointers steps by bytes.
        if (!target || target->size == 0 || target->kind == TypeKind::Function) {
            return 1;
        }
        return target->size;
    }

    // At '(' : true when a type name follows (so this is a cast or sizeof(type)).
    bool typeNameFollows() {
        // The '(' has already been taken when this is asked, as the lexer sees only one token
        // ahead. When the answer is false the callers rewind to the '(' and parse it as an
        // ordinary expression.
        const Token &t = lex_.peek();
        if (t.kind != Tok::Ident) {
            return false;
        }
        if (isTypeKeyword(t.text)) {
            return true;
        }
        // A typedef name that no variable shadows.
        return types_.findNamed(t.text) && !target_.findSymbol(t.text);
    }

    // Reads a type name up to the closing ')' and consumes it.
    bool typeName(const CType **out) {
        size_t start = lex_.peek().pos;
        size_t end = start;
        while (lex_.peek().kind != Tok::End && !lex_.isPunct(")")) {
            const Token &t = lex_.peek();
            if (t.kind != Tok::Ident &&
                !(t.kind == Tok::Punct && (t.text == "*" || t.text == "[" || t.text == "]")) &&
                t.kind != Tok::Number) {
                return fail("A syntax error in type name.");
            }
            // Tracks the end of the last accepted token, so the spelling below is the source text
            // from the first token to the last, without blanks before the ')'.
            end = t.pos + t.text.size();
            lex_.take();
        }
        if (!lex_.takePunct(")")) {
            return fail("Missing ')' after type name.");
        }
        std::string_view spelling = lex_.source().substr(start, end - start);
        const CType *t = types_.find(spelling);
        if (!t) {
            return fail("No type named " + std::string(spelling) + ".");
        }
        *out = t;
        return true;
    }

    bool unary(Val *v) {
        // Every nesting (parentheses, unary operators, binary operands) passes through here, so
        // one counter bounds the recursion of hostile or broken texts.
        if (depth_ >= kMaxDepth) {
            return fail("Expression nested too deeply.");
        }
        ++depth_;
        bool ok = unaryBody(v);
        --depth_;
        return ok;
    }

    bool unaryBody(Val *v) {
        // The operand is not passed to rvalue, so the object itself is not read: &p->x reads p but
        // not x.
        if (lex_.takePunct("&")) {
            if (!unary(v)) {
                return false;
            }
            if (!v->lvalue) {
                return fail("Attempt to take address of value not located in memory.");
            }
            // GDB gives a bit-field the address of its container unit.
            if (v->bitSize && target_.dialect() != Dialect::Gdb) {
                return fail("Attempt to take address of a bit-field.");
            }
            *v = number(v->address, types_.pointerTo(v->type));
            return true;
        }
        if (lex_.takePunct("*")) {
            if (!unary(v) || !rvalue(v)) {
                return false;
            }
            const CType *t = typeResolve(v->type);
            if (t->kind != TypeKind::Pointer) {
                return fail("Attempt to take contents of a non-pointer value.");
            }
            Val r;
            r.type = t->target;
            r.lvalue = true;
            // The pointer's value becomes the address of a new lvalue, and the pointed-to object
            // is read only if its value is needed later. An array operand has become a pointer to
            // its first element, so *a is a[0].
            r.address = static_cast<uint32_t>(v->bits);
            *v = r;
            return true;
        }
        if (lex_.isPunct("-") || lex_.isPunct("+") || lex_.isPunct("~") || lex_.isPunct("!")) {
            char op = lex_.take().text[0];
            if (!unary(v)) {
                return false;
            }
            if (op == '!') {
                if (!rvalue(v)) {
                    return false;
                }
                if (!typeIsScalar(v->type)) {
                    return fail("Invalid operand of !.");
                }
                *v = number(v->bits == 0 ? 1 : 0, intType_);
                return true;
            }
            const char name[2] = {op, 0};
            if (!scalarInteger(v, name)) {
                return false;
            }
            // Promotes to at least int before computing, so ~ on an unsigned char holding 0 gives
            // the int -1, while - on 1u gives 0xFFFFFFFF.
            const CType *ct = commonType(v->type, intType_);
            uint64_t r = op == '-' ? 0 - v->bits : op == '~' ? ~v->bits : v->bits;
            *v = number(r, ct);
            return true;
        }
        if (lex_.peek().kind == Tok::Ident && lex_.peek().text == "sizeof") {
            lex_.take();
            const CType *t = nullptr;
            // Position of the '(' if there is one. It is needed again when the parentheses turn
            // out to hold an expression and not a type.
            size_t restart = lex_.peek().pos;
            if (lex_.takePunct("(")) {
                if (typeNameFollows()) {
                    if (!typeName(&t)) {
                        return false;
                    }
                } else {
                    lex_.rewind(restart);
                }
            }
            if (!t) {
                bool saved = typeOnly_;
                typeOnly_ = true;
                Val e;
                // Parses a unary operand only, so sizeof x + 1 is (sizeof x) + 1. The operand is
                // not converted by rvalue, so an array keeps its type and an array of ten 4-byte
                // ints gives 40.
                bool ok = unary(&e);
                typeOnly_ = saved;
                if (!ok) {
                    return false;
                }
                // An untyped label has no size under these rules; calling rvalue here serves only
                // to produce its message.
                if (!e.linkerLabel.empty()) {
                    return rvalue(&e);
                }
                t = e.type;
            }
            const CType *rt = typeResolve(t);
            if (!rt->complete || rt->kind == TypeKind::Function) {
                return fail("Attempt to take the size of an incomplete type " + t->name + ".");
            }
            *v = number(rt->size, uintType_);
            return true;
        }
        if (lex_.isPunct("(")) {
            size_t restart = lex_.peek().pos;
            lex_.take();
            if (typeNameFollows()) {
                const CType *t = nullptr;
                // The operand is a unary expression, so a cast binds tighter than binary
                // operators: (char)a + 1 casts a alone. rvalue turns an array or function into its
                // address before the cast.
                if (!typeName(&t) || !unary(v) || !rvalue(v)) {
                    return false;
                }
                return cast(v, t);
            }
            // Not a cast: postfix starts again at the '(' so that forms like (p)->x and (a)[1] get
            // their suffixes.
            lex_.rewind(restart);
        }
        return postfix(v);
    }

    bool cast(Val *v, const CType *to) {
        const CType *rt = typeResolve(to);
        if (!typeIsScalar(rt)) {
            return fail("Invalid cast to " + to->name + ".");
        }
        if (!typeIsScalar(v->type)) {
            return fail("Invalid cast.");
        }
        *v = number(v->bits, to);
        return true;
    }

    bool postfix(Val *v) {
        if (!primary(v)) {
            return false;
        }
        // Each round applies one suffix to the result of the one before, so a.b[2].c is handled
        // from left to right.
        for (;;) {
            if (lex_.takePunct(".")) {
                if (!member(v)) {
                    return false;
                }
            } else if (lex_.takePunct("->")) {
                // Reads the pointer and makes its target an lvalue, after which member works as it
                // does for a dot. An array is accepted as well, since rvalue turns it into a
                // pointer to its first element.
                if (!rvalue(v)) {
                    return false;
                }
                const CType *t = typeResolve(v->type);
                if (t->kind != TypeKind::Pointer) {
                    return fail("The -> operator needs a pointer, not " + v->type->name + ".");
                }
                Val r;
                r.type = t->target;
                r.lvalue = true;
                r.address = static_cast<uint32_t>(v->bits);
                *v = r;
                if (!member(v)) {
                    return false;
                }
            } else if (lex_.takePunct("[")) {
                Val index;
                if (!expression(&index) || !scalarInteger(&index, "[]")) {
                    return false;
                }
                if (!lex_.takePunct("]")) {
                    return fail("Missing ']'.");
                }
                const CType *t = typeResolve(v->type);
                const CType *element = nullptr;
                uint64_t base = 0;
                // An array in memory is indexed from its own address with nothing read. Anything
                // else must yield a pointer, whose value has to be read first.
                if (v->lvalue && t->kind == TypeKind::Array) {
                    element = t->target;
                    base = v->address;
                } else {
                    if (!rvalue(v)) {
                        return false;
                    }
                    t = typeResolve(v->type);
                    if (t->kind != TypeKind::Pointer) {
                        return fail("Cannot subscript something of type " + v->type->name + ".");
                    }
                    element = t->target;
                    base = v->bits;
                }
                const CType *re = typeResolve(element);
                if (re->kind == TypeKind::Void || re->kind == TypeKind::Function) {
                    return fail("Cannot subscript a pointer to " + element->name + ".");
                }
                Val r;
                r.type = element;
                r.lvalue = true;
                // A negative index works through wrap-around: with 4-byte elements and a base of
                // 0x20000010, index -1 adds 2^64 - 4, and the cut to 32 bits leaves 0x2000000C.
                r.address = static_cast<uint32_t>(base + index.bits * re->size);
                *v = r;
            } else if (lex_.isPunct("(")) {
                return fail("Function calls are not supported in expressions.");
            } else {
                return true;
            }
        }
    }

    // Only moves the lvalue to the member's address and notes its bit-field position; the member
    // is read later, if at all. The name is consumed even when a check fails, as evaluation ends
    // there.
    bool member(Val *v) {
        Token name = lex_.take();
        if (name.kind != Tok::Ident) {
            return fail("A member name is expected after . or ->.");
        }
        const CType *t = typeResolve(v->type);
        if (t->kind != TypeKind::Struct && t->kind != TypeKind::Union) {
            return fail("Attempt to extract a component of a value that is not a structure.");
        }
        if (!v->lvalue) {
            return fail("The structure is not located in memory.");
        }
        uint64_t offset = 0;
        const CMember *m = memberFind(t, name.text, &offset);
        if (!m) {
            return fail("There is no member named " + std::string(name.text) + ".");
        }
        Val r;
        r.type = m->type;
        r.lvalue = true;
        r.address = static_cast<uint32_t>(v->address + offset);
        r.bitOffset = m->bitOffset;
        r.bitSize = m->bitSize;
        *v = r;
        return true;
    }

    bool parseNumber(std::string_view text, Val *v) {
        std::string digits(text);
        size_t end = digits.size();
        bool isUnsigned = false;
        int longs = 0;
        // Strips u and l suffixes from the end in either case and order, so 10UL leaves "10" for
        // the conversion. A single l has no effect on the type; two or more select a long long
        // type.
        while (end > 0) {
            char c = static_cast<char>(std::tolower(static_cast<unsigned char>(digits[end - 1])));
            if (c == 'u') {
                isUnsigned = true;
            } else if (c == 'l') {
                ++longs;
            } else {
                break;
            }
            --end;
        }
        digits.resize(end);
        // strtoull sets errno only on failure, so a stale value must be cleared to detect
        // overflow. Base 0 accepts 0x for hexadecimal and a leading 0 for octal; 08 is refused
        // because the conversion stops at the 8.
        errno = 0;
        char *stop = nullptr;
        uint64_t n = std::strtoull(digits.c_str(), &stop, 0);
        if (digits.empty() || *stop != '\0' || errno == ERANGE) {
            return fail("Invalid number \"" + std::string(text) + "\".");
        }
        // Matters only for unsuffixed values from 0x80000000 to 0xFFFFFFFF: 4294967295 becomes a
        // long long, while 0xFFFFFFFF becomes an unsigned int.
        bool decimal = digits.size() == 1 || digits[0] != '0';
        const CType *t;
        if (longs >= 2 || n > 0xFFFFFFFFull) {
            t = isUnsigned || n > 0x7FFFFFFFFFFFFFFFull ? ullType_ : llType_;
        } else if (isUnsigned) {
            t = uintType_;
        } else if (n <= 0x7FFFFFFF) {
            t = intType_;
        } else {
            // Decimal constants that leave int become long long; hex ones unsigned int.
            t = decimal ? llType_ : uintType_;
        }
        *v = number(n, t);
        return true;
    }

    bool hostVariable(std::string_view name, Val *v) {
        const TargetFacts &f = target_.facts();
        if (name == "$T_sym_exists") {
            if (!lex_.takePunct("(")) {
                return fail("$T_sym_exists needs a symbol name in parentheses.");
            }
            size_t start = lex_.peek().pos;
            size_t end = start;
            // The tokens serve only to find the closing parenthesis. The name is taken as a slice
            // of the source, so one made of several tokens reaches the symbol lookup as it was
            // written.
            while (lex_.peek().kind != Tok::End && !lex_.isPunct(")")) {
                end = lex_.peek().pos + lex_.peek().text.size();
                lex_.take();
            }
            if (!lex_.takePunct(")")) {
                return fail("Missing ')' after $T_sym_exists.");
            }
            std::string_view sym = lex_.source().substr(start, end - start);
            if (target_.dialect() == Dialect::Gdb && !isPlainName(sym)) {
                return fail("$T_sym_exists needs a symbol name.");
            }
            *v = number(target_.findSymbol(sym) ? 1 : 0, intType_);
            return true;
        }
        if (name == "$_BRISK_VER") {
            *v = number(static_cast<uint64_t>(f.briskVer), intType_);
            return true;
        }
        if (name == "$_TARGET_OS") {
            *v = number(static_cast<uint64_t>(f.targetOs), intType_);
            return true;
        }
        if (name == "$_IS_SYSTEM_DUMP") {
            *v = number(static_cast<uint64_t>(f.isSystemDump), intType_);
            return true;
        }
        // The caller has checked the leading '$', so removing one character is valid. The fixed
        // names above are compared before the register names.
        std::string_view reg = name.substr(1);
        for (int r = 0; r < kRegCount; ++r) {
            if (hostRegisterName(r) == reg) {
                uint64_t value = 0;
                target_.readRegister(r, &value);
                *v = number(value, uintType_);
                return true;
            }
        }
        return fail("Unknown host variable " + std::string(name) + ".");
    }

    bool primary(Val *v) {
        Token t = lex_.take();
        switch (t.kind) {
        case Tok::Number:
            return parseNumber(t.text, v);
        case Tok::Char: {
            // The slice removes the two quotes, which the lexer guarantees for a Char token. The
            // length is checked after decoding, so '\n' counts as one character, while 'ab' and an
            // empty constant are refused.
            std::string c = unescape(t.text.substr(1, t.text.size() - 2));
            if (c.size() != 1) {
                return fail("Invalid character constant.");
            }
            *v = number(static_cast<unsigned char>(c[0]), intType_);
            return true;
        }
        case Tok::Punct:
            if (t.text == "(") {
                // The inner result is handed on unchanged, so a parenthesised object is still an
                // lvalue and &(x) works.
                if (!expression(v)) {
                    return false;
                }
                if (!lex_.takePunct(")")) {
                    return fail("Missing ')'.");
                }
                return true;
            }
            break;
        case Tok::Ident:
            if (t.text[0] == '$') {
                return hostVariable(t.text, v);
            }
            return identifier(t.text, v);
        case Tok::End:
            return fail("The expression is incomplete.");
        // A string literal ends up here as a syntax error, since only runText accepts one, and
        // only as the whole expression.
        default:
            break;
        }
        return fail("A syntax error in expression, near `" +
                    std::string(lex_.source().substr(t.pos)) + "'.");
    }

    // Names are looked up as symbols first, then macros, then enumerators, so a variable hides a
    // macro of the same name. The type lookup at the end only selects a clearer message.
    bool identifier(std::string_view name, Val *v) {
        if (const Inferior::Symbol *s = target_.findSymbol(name)) {
            if (s->kind == SymbolKind::Label && !s->type) {
                // A linker label is like "extern char label[];": its value and its address are
                // both the address.
                Val r;
                // With a zero-length char array, rvalue yields the label's address as a char
                // pointer without reading memory.
                r.type = types_.arrayOf(types_.base("char"), 0);
                r.lvalue = true;
                r.address = s->address;
                if (target_.dialect() == Dialect::Gdb) {
                    r.linkerLabel = s->name;
                }
                *v = r;
                return true;
            }
            Val r;
            r.type = s->type;
            r.lvalue = true;
            r.address = s->address;
            *v = r;
            return true;
        }
        int64_t macro = 0;
        std::string body;
        // Once the macro has a text, a failure to evaluate it is final; the stored macro value
        // below is not tried instead.
        if (target_.dialect() == Dialect::Gdb && target_.macroText(name, &body)) {
            // GDB evaluates what the macro expands to.
            if (depth_ >= kMaxDepth) {
                return fail("Expression nested too deeply.");
            }
            Evaluator inner(target_, body, error_);
            // Continuing the count and not starting from zero makes a macro that expands to itself
            // stop at the depth limit. The reading mode is passed on too, so sizeof of a macro
            // reads no memory.
            inner.depth_ = depth_ + 1;
            inner.typeOnly_ = typeOnly_;
            Val r;
            // The body must be one complete expression with a scalar value. The macro yields an
            // rvalue, so & cannot be applied to it. The shared error string keeps the inner cause
            // over the general message below.
            if (!inner.expression(&r) || !inner.atEnd() || !inner.rvalue(&r)) {
                return fail("Cannot evaluate the macro " + std::string(name) + ".");
            }
            *v = r;
            return true;
        }
        if (target_.macroValue(name, &macro)) {
            *v = number(static_cast<uint64_t>(macro),
                        macro >= INT32_MIN && macro <= INT32_MAX ? intType_ : llType_);
            return true;
        }
        const CType *enumType = nullptr;
        // The constant keeps its enum type, which scalarInteger accepts, so it can be used in
        // arithmetic.
        if (types_.enumerator(name, &macro, &enumType)) {
            *v = number(static_cast<uint64_t>(macro), enumType);
            return true;
        }
        if (types_.findNamed(name)) {
            return fail("Attempt to use a type name (" + std::string(name) + ") as an expression.");
        }
        return fail("No symbol \"" + std::string(name) + "\" in current context.");
    }

    const Inferior &target_;
    const TypeTable &types_;
    Lexer lex_;
    // Shared with the evaluators made for macro bodies, and may be null, in which case fail drops
    // the message.
    std::string *error_;
    // Also set while the right side of a decided && or || is parsed. Code that sets it restores
    // the previous value, so nested uses combine.
    bool typeOnly_ = false; // inside sizeof: no memory is read
    // Current nesting of unary calls. Macro evaluators start from their parent's count.
    int depth_ = 0;
    static constexpr int kMaxDepth = 256;
    const CType *intType_;
    const CType *uintType_;
    const CType *llType_;
    const CType *ullType_;
};

} // namespace

namespace eval_detail {

// Exposes the file-local decoder, so literals handled outside the evaluator follow the same escape
// rules.
std::string unescapeLiteral(std::string_view body) {
    return unescape(body);
}

bool evaluateText(const Inferior &target, std::string_view expr, size_t frame, std::string *out,
                  std::string *error) {
    std::string localError;
    std::string *err = error ? error : &localError;
    // fail writes only into an empty string, so an old message left here would hide the new one.
    err->clear();
    Evaluator ev(target, expr, err);
    // After a failure *out may already hold text, such as the characters read before an unreadable
    // byte, so callers must go by the return value.
    if (!ev.runText(frame, out)) {
        if (err->empty()) {
            *err = "Cannot evaluate the expression.";
        }
        return false;
    }
    return true;
}

} // namespace eval_detail

bool Inferior::evaluate(std::string_view expr, EvalValue *out, std::string *error) const {
    std::string localError;
    std::string *err = error ? error : &localError;
    err->clear();
    // Evaluated into a local, so the caller's value is untouched on failure. A null out is
    // accepted and leaves only the check that the expression evaluates.
    EvalValue result;
    Evaluator ev(*this, expr, err);
    if (!ev.run(&result)) {
        if (err->empty()) {
            *err = "Cannot evaluate the expression.";
        }
        return false;
    }
    if (out) {
        *out = result;
    }
    return true;
}

} // namespace rimuhost
