# bash completion for parser-cli

_parser_cli() {
    local cur prev words cword
    _init_completion || return

    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            scrape | download | extract | archive)
                command=${words[i]}
                break
                ;;
        esac
    done

    case $command in
        scrape)
            case $prev in
                --queries | --output | --journal | --archive | --ca-certificate | --proxy-file)
                    _filedir
                    return
                    ;;
                --keep-odd-pages)
                    _filedir -d
                    return
                    ;;
                --format)
                    COMPREPLY=($(compgen -W 'lines jsonl' -- "$cur"))
                    return
                    ;;
                --host)
                    _known_hosts_real -- "$cur"
                    return
                    ;;
                --query | --from | --to | --delay | --jitter | --stop-after-empty | --stop-at-known | --retries | --timeout | --max-time | --proxy | --no-proxy | --shard | --shard-count)
                    return
                    ;;
            esac
            COMPREPLY=($(compgen -W '--query --queries --from --to --delay --jitter
                --output --format --journal --stop-after-empty --archive --stop-at-known
                --stop-on-block --keep-odd-pages --retries --timeout --max-time --shard --shard-count
                --unique --dry-run --robots --host --ca-certificate --proxy --proxy-file --no-proxy --lf --quiet' -- "$cur"))
            ;;
        download)
            case $prev in
                --input | --archive | --ca-certificate | --write-metadata | --proxy-file)
                    _filedir
                    return
                    ;;
                --dir)
                    _filedir -d
                    return
                    ;;
                --output-format)
                    COMPREPLY=($(compgen -W 'files webdataset' -- "$cur"))
                    return
                    ;;
                --jobs | --per-host | --delay | --retries | --timeout | --max-time | --max-size | --proxy | --no-proxy | --referer | --user-agent | --shard | --shard-count | --shard-size | --output-prefix)
                    return
                    ;;
            esac
            COMPREPLY=($(compgen -W '--input --dir --archive --jobs --per-host --delay
                --retries --timeout --max-time --max-size --proxy --proxy-file --no-proxy --ca-certificate
                --referer --user-agent --ignore-robots --ignore-opt-out --dry-run --quiet --shard --shard-count --output-format
                --shard-size --output-prefix --append --write-metadata' -- "$cur"))
            ;;
        archive)
            if ((cword == i + 1)); then
                COMPREPLY=($(compgen -W 'merge stats' -- "$cur"))
            elif [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W '--quiet' -- "$cur"))
            else
                _filedir
            fi
            ;;
        extract)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W '--lf' -- "$cur"))
            else
                _filedir
            fi
            ;;
        *)
            COMPREPLY=($(compgen -W 'scrape download extract archive --help --version' -- "$cur"))
            ;;
    esac
} &&
    complete -F _parser_cli parser-cli
