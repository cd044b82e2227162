/*
 * Turns one SQL string into a StandinStatement in two passes: tokenize splits the text, then
 * Parser walks the tokens by recursive descent, looking one token ahead. The helpers keyword,
 * symbol, identifier and nString consume a token only when it matches, so after a failed attempt
 * the caller can still try another form. The larger rules do not rewind: once one has begun to
 * match, a mismatch ends the whole parse. The quoted body of an EXEC goes back through
 * parseStandinSql and so through both passes again.
 */
#include "storage/tests/odbc_standin/standin_sql.h"

namespace kivo::storage::testing {

namespace {

struct Token {
    enum class Kind { Word, Bracketed, NString, String, Number, Symbol, End };
    Kind kind = Kind::End;
    QString text; // unescaped for bracketed names and string literals
};

// Splits T-SQL into tokens; returns the offending text on an unterminated quote.
Outcome<QList<Token>> tokenize(const QString& sql) {
    QList<Token> tokens;
    int i = 0;
    const int n = sql.size();
    // Expects i on the opening delimiter and leaves it just past the closing one. A doubled
    // closing character stands for one literal character: 'it''s' gives it's, and [a]]b] gives
    // a]b. When the text runs out first, no token is appended and the caller reports everything
    // from `start`.
    auto quoted = [&](QChar close, Token::Kind kind) -> bool {
        QString text;
        ++i;
        while (i < n) {
            if (sql[i] == close) {
                if (i + 1 < n && sql[i + 1] == close) {
                    text += close;
                    i += 2;
                    continue;
                }
                ++i;
                tokens.append({kind, text});
                return true;
            }
            text += sql[i++];
        }
        return false;
    };
    while (i < n) {
        const QChar c = sql[i];
        const int start = i;
        if (c.isSpace()) {
            ++i;
        } else if (c == '[') {
            if (!quoted(']', Token::Kind::Bracketed))
                return Outcome<QList<Token>>::failure(sql.mid(start));
        } else if ((c == 'N' || c == 'n') && i + 1 < n && sql[i + 1] == '\'') {
            // Steps over the N so that quoted() begins on the apostrophe. This branch has to come
            // before the one for letters, which would take the N as a word and leave a plain
            // String behind.
            ++i;
            if (!quoted('\'', Token::Kind::NString))
                return Outcome<QList<Token>>::failure(sql.mid(start));
        } else if (c == '\'') {
            if (!quoted('\'', Token::Kind::String))
                return Outcome<QList<Token>>::failure(sql.mid(start));
        } else if (c.isLetter() || c == '_') {
            while (i < n && (sql[i].isLetterOrNumber() || sql[i] == '_'))
                ++i;
            tokens.append({Token::Kind::Word, sql.mid(start, i - start)});
        } else if (c.isDigit()) {
            // Digits only: 1.5 becomes a Number, the symbol "." and another Number.
            while (i < n && sql[i].isDigit())
                ++i;
            tokens.append({Token::Kind::Number, sql.mid(start, i - start)});
        } else {
            // Any other character becomes a symbol of its own, known to the grammar or not;
            // rejecting it is left to the parser.
            tokens.append({Token::Kind::Symbol, QString(c)});
            ++i;
        }
    }
    return Outcome<QList<Token>>::success(tokens);
}

class Parser {
public:
    explicit Parser(QList<Token> tokens) : tokens_(std::move(tokens)) {}

    // An optional IF guard comes first, then either EXEC(N'...') or a direct statement. Nothing
    // may follow, so even a closing semicolon is refused.
    Outcome<StandinStatement> statement() {
        StandinStatement parsed;
        if (keyword("IF")) {
            if (keyword("SCHEMA_ID")) {
                parsed.guard = StandinStatement::Guard::SchemaMissing;
                if (!symbol("(") || !nString(&parsed.guardName) || !symbol(")"))
                    return fail();
            } else if (keyword("OBJECT_ID")) {
                parsed.guard = StandinStatement::Guard::ObjectMissing;
                QString type;
                if (!symbol("(") || !nString(&parsed.guardName) || !symbol(",") ||
                    !nString(&type) || type != "U" || !symbol(")"))
                    return fail();
            } else {
                return fail();
            }
            if (!keyword("IS") || !keyword("NULL"))
                return fail();
        }
        if (keyword("EXEC")) {
            QString inner;
            if (!symbol("(") || !nString(&inner) || !symbol(")") || !atEnd())
                return fail();
            // The literal is already unescaped here, so its doubled apostrophes are single again
            // and it can be parsed as a statement of its own. A result has room for one guard
            // only, hence an inner statement with its own guard is refused; otherwise the outer
            // guard is copied onto the inner result. Syntax errors inside the literal are passed
            // on unchanged.
            auto body = parseStandinSql(inner);
            if (!body.ok() || body.value->guard != StandinStatement::Guard::None)
                return body.ok() ? fail() : body;
            body.value->guard = parsed.guard;
            body.value->guardName = parsed.guardName;
            return body;
        }
        if (!body(&parsed) || !atEnd())
            return fail();
        return Outcome<StandinStatement>::success(parsed);
    }

private:
    // Fills `parsed` as it goes, so after a false return it may be half filled and must be
    // dropped, as statement() does.
    bool body(StandinStatement* parsed) {
        using Kind = StandinStatement::Kind;
        if (keyword("CREATE")) {
            if (keyword("SCHEMA")) {
                parsed->kind = Kind::CreateSchema;
                return identifier(&parsed->schema);
            }
            parsed->kind = Kind::CreateTable;
            return keyword("TABLE") && qualifiedName(parsed) && symbol("(") && tableBody(parsed);
        }
        if (keyword("DELETE")) {
            parsed->kind = Kind::Delete;
            parsed->parameterCount = 1;
            return keyword("FROM") && qualifiedName(parsed) && keyword("WHERE") &&
                   identifier(&parsed->whereColumn) && symbol("=") && symbol("?");
        }
        if (keyword("INSERT")) {
            parsed->kind = Kind::Insert;
            if (!keyword("INTO") || !qualifiedName(parsed) ||
                !identifierList(&parsed->columnNames) || !keyword("VALUES") || !symbol("("))
                return false;
            do {
                if (!symbol("?"))
                    return false;
                ++parsed->parameterCount;
            } while (symbol(","));
            // Each column needs its own placeholder: three names with two question marks fail
            // here, after the closing parenthesis has been consumed.
            return symbol(")") && parsed->parameterCount == parsed->columnNames.size();
        }
        if (keyword("SELECT")) {
            parsed->kind = Kind::Select;
            return symbol("*") && keyword("FROM") && qualifiedName(parsed);
        }
        return false;
    }

    // The caller has consumed the opening parenthesis. PRIMARY KEY ends the list, so no column can
    // follow it. A column called [PRIMARY] still works, because keyword() matches bare words only.
    bool tableBody(StandinStatement* parsed) {
        do {
            if (keyword("PRIMARY"))
                return keyword("KEY") && identifierList(&parsed->primaryKey) && symbol(")");
            StandinColumn column;
            if (!identifier(&column.name) || peek().kind != Token::Kind::Word)
                return false;
            // The type is stored in upper case with its length attached: nvarchar(400) becomes
            // NVARCHAR(400). One number is the limit, so a precision with a scale fails at the
            // comma.
            column.type = next().text.toUpper();
            if (symbol("(")) {
                if (peek().kind != Token::Kind::Number)
                    return false;
                column.type += "(" + next().text + ")";
                if (!symbol(")"))
                    return false;
            }
            // Nullable is the default and cannot be spelled out: a bare NULL after the type fails
            // at the closing check.
            if (keyword("NOT")) {
                if (!keyword("NULL"))
                    return false;
                column.notNull = true;
            }
            parsed->columns.append(column);
        } while (symbol(","));
        return symbol(")");
    }

    bool qualifiedName(StandinStatement* parsed) {
        QString first;
        if (!identifier(&first))
            return false;
        // A name of three parts leaves its last dot unread, and the caller's next check then fails
        // on it.
        if (!symbol(".")) {
            parsed->schema = "dbo";
            parsed->table = first;
            return true;
        }
        parsed->schema = first;
        return identifier(&parsed->table);
    }

    bool identifierList(QStringList* names) {
        if (!symbol("("))
            return false;
        do {
            QString name;
            if (!identifier(&name))
                return false;
            names->append(name);
        } while (symbol(","));
        return symbol(")");
    }

    bool identifier(QString* name) {
        if (peek().kind != Token::Kind::Bracketed && peek().kind != Token::Kind::Word)
            return false;
        *name = next().text;
        return true;
    }

    bool nString(QString* text) {
        if (peek().kind != Token::Kind::NString)
            return false;
        *text = next().text;
        return true;
    }

    bool keyword(const char* word) {
        if (peek().kind != Token::Kind::Word || peek().text.compare(word, Qt::CaseInsensitive) != 0)
            return false;
        ++position_;
        return true;
    }

    bool symbol(const char* text) {
        if (peek().kind != Token::Kind::Symbol || peek().text != text)
            return false;
        ++position_;
        return true;
    }

    bool atEnd() const { return position_ >= tokens_.size(); }
    // Past the last token this yields end_, whose kind End matches none of the helpers, so they
    // need no bounds check.
    const Token& peek() const { return atEnd() ? end_ : tokens_[position_]; }
    const Token& next() { return atEnd() ? end_ : tokens_[position_++]; }

    Outcome<StandinStatement> fail() const {
        return Outcome<StandinStatement>::failure(
            QStringLiteral("Incorrect syntax near '%1'.").arg(atEnd() ? QString() : peek().text));
    }

    QList<Token> tokens_;
    int position_ = 0;
    Token end_;
};

} // namespace

Outcome<StandinStatement> parseStandinSql(const QString& sql) {
    auto tokens = tokenize(sql);
    if (!tokens.ok())
        return Outcome<StandinStatement>::failure(
            QStringLiteral("Unclosed quotation mark after the character string '%1'.")
                .arg(tokens.error));
    return Parser(*tokens.value).statement();
}

} // namespace kivo::storage::testing
